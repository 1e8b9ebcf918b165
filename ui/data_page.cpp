// The settings window's データ page: backup, restore and CSV transfer.

#include "ui/data_page.h"

#include "modules/database.h"
#include "transfer/collection_backup.h"
#include "transfer/collection_csv.h"
#include "ui/collection_folder_box.h"
#include "ui/collection_host.h"
#include "ui/csv_import_dialog.h"
#include "ui/file_dialog.h"
#include "ui/message_box.h"
#include "ui/settings_dialog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Marks a change made through the host, ending it however the block is left.
struct ChangeOnHost {
    explicit ChangeOnHost(CollectionHost& host) : host(host) { host.begin_change(); }
    // Passes on whatever what holds at that moment: it is still empty when the block was left
    // early by a cancel or an error.
    ~ChangeOnHost() { host.end_change(what); }
    // Not copyable, since a copy would call end_change a second time for one begin_change.
    ChangeOnHost(const ChangeOnHost&) = delete;
    ChangeOnHost& operator=(const ChangeOnHost&) = delete;
    CollectionHost& host;
    QString what;
};

// The most rows problem_list spells out, so that a file full of problems cannot make a message box
// taller than the screen can take.
constexpr int kListedProblems = 15;
// The bar has a fixed range because QProgressDialog counts in int, while the runs report int64_t
// amounts; report() scales them to it.
constexpr int kProgressSteps = 1000;
constexpr int kProgressDelayMs = 200;

const QString kErrorTitle = QStringLiteral("エラー");
const QString kDoneTitle = QStringLiteral("完了");

// A progress dialog for a long run, shown once the run has taken a moment; its cancel
// button stops the run.
class RunProgress {
public:
    RunProgress(QWidget* parent, const QString& label)
        : m_dialog(label, QStringLiteral("キャンセル"), 0, kProgressSteps, parent) {
        m_dialog.setWindowTitle(QStringLiteral("処理中"));
        // For a modal progress dialog setValue() also processes pending events. That is how a
        // click on the cancel button gets through while the run keeps this thread busy.
        m_dialog.setWindowModality(Qt::WindowModal);
        m_dialog.setMinimumDuration(kProgressDelayMs);
        m_dialog.setAutoClose(false);
        m_dialog.setAutoReset(false);
        m_dialog.setValue(0);
    }

    // The callback a run calls with its progress; its result is false once the user has cancelled,
    // which asks the run to stop. It captures this, so it must not be kept longer than the
    // RunProgress object.
    Progress report() {
        return [this](int64_t done, int64_t total) {
            // Multiplied before dividing, as whole numbers would otherwise give 0 until the end:
            // 250 of 2000 is 250 * 1000 / 2000 = step 125. A total of 0, when the amount is not
            // known or there is nothing to do, stays at step 0.
            const int64_t step = total > 0 ? done * kProgressSteps / total : 0;
            // Held below the maximum: 2000 of 2000 would be step 1000 but is shown as 999. The
            // clamp also covers a run that reports more than its total.
            m_dialog.setValue(static_cast<int>(std::clamp<int64_t>(step, 0, kProgressSteps - 1)));
            return !m_dialog.wasCanceled();
        };
    }

    // Closes the dialog before a message box takes its place.
    void finish() { m_dialog.reset(); }

private:
    QProgressDialog m_dialog;
};

// The path with the extension added when the user typed a name without one.
QString with_suffix(const QString& path, const QString& suffix) {
    // An extension the user typed is kept, whatever it is: for the suffix zip, "covers" becomes
    // "covers.zip" but "covers.bak" stays as it is.
    return QFileInfo(path).suffix().isEmpty() ? path + QLatin1Char('.') + suffix : path;
}

// A name in data/ that no file has yet, for the copy of the collection a restore replaces.
QString free_name_in_data_folder() {
    const QDir data(QString::fromLatin1(Database::kDataDir));
    // The stamp is exact to the second only, so a name can be taken already. The loop then tries
    // the same stamp with -2, -3 and so on until it finds a free one, and an earlier copy is not
    // overwritten.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString name = QStringLiteral("corvane-before-restore-%1.zip").arg(stamp);
    for (int n = 2; QFileInfo::exists(data.filePath(name)); ++n)
        name = QStringLiteral("corvane-before-restore-%1-%2.zip").arg(stamp).arg(n);
    return data.filePath(name);
}

// One line for each row that has a problem, up to kListedProblems, then a count of the rest: 18
// problems give 15 lines and "ほか 3行", while exactly 15 give no closing line.
QString problem_list(const std::vector<RowProblem>& problems) {
    QStringList lines;
    for (size_t i = 0; i < problems.size() && i < kListedProblems; ++i)
        lines << QStringLiteral("%1行目: %2").arg(problems[i].line).arg(problems[i].reason);
    // This test also protects the subtraction below, which is unsigned and would wrap around for a
    // shorter list.
    if (problems.size() > kListedProblems)
        lines << QStringLiteral("ほか %1行").arg(problems.size() - kListedProblems);
    return lines.join(QLatin1Char('\n'));
}

// A backup without a valid creation time is still offered for restoring; the question then says
// that the time is unknown.
QString created_text(const QDateTime& created) {
    return created.isValid()
               ? created.toString(QStringLiteral("yyyy/MM/dd HH:mm")) + QStringLiteral("作成")
               : QStringLiteral("作成日時不明");
}

// "色（値 3件）、（名前なし）（値 1件）"
QString skipped_column_list(const std::vector<SkippedColumn>& columns) {
    QStringList names;
    for (const SkippedColumn& column : columns)
        names << QStringLiteral("%1（値 %2件）")
                     .arg(column.name.isEmpty() ? QStringLiteral("（名前なし）") : column.name)
                     .arg(column.values);
    return names.join(QStringLiteral("、"));
}

// A line for the covers of a backup whose picture path leads out of the image folder, or
// nothing when there are none; `what` says what becomes of them.
QString outside_pictures_note(int64_t covers, const QString& what) {
    if (covers == 0)
        return {};
    // The text ends with its own line break. The messages put another one after its placeholder,
    // so one blank line follows whether the note is there or not.
    return QStringLiteral("画像の場所が画像フォルダーの外を指しているカバー %1件は、%2。\n")
        .arg(covers)
        .arg(what);
}

// Only the first line is fixed; the other parts appear when they have something to tell, so a
// plain import reports just its count. The skipped rows are passed in because the caller chose
// them before the import ran.
QString import_report(const ImportResult& result, int64_t skipped) {
    QString text = QStringLiteral("%1件のカバーをインポートしました。").arg(result.covers);
    if (!result.new_headers.isEmpty())
        text += QStringLiteral("\n追加したヘッダー: %1")
                    .arg(result.new_headers.join(QStringLiteral("、")));
    if (skipped > 0)
        text += QStringLiteral("\n飛ばした行: %1行").arg(skipped);
    if (!result.skipped_columns.empty())
        text += QStringLiteral("\n取り込まなかった列: %1")
                    .arg(skipped_column_list(result.skipped_columns));
    if (!result.missing_pictures.empty())
        text += QStringLiteral("\n\n次の行は画像なしで追加しました:\n") +
                problem_list(result.missing_pictures);
    return text;
}

} // namespace

// The host may be null: the page is then built in full, but add_command disables its buttons and
// the command slots return at once.
DataPage::DataPage(CollectionHost* host, QWidget* parent) : QWidget(parent), m_host(host) {
    // Scrolled, so that the page never makes the window taller than the general page does.
    auto* scroll_area = new QScrollArea(this);
    scroll_area->setFrameShape(QFrame::NoFrame);
    // The content takes the width of the view, so the explanations wrap to it; this is what lets
    // the horizontal scroll bar be switched off.
    scroll_area->setWidgetResizable(true);
    scroll_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Not a stop of its own: Tab goes from command to command, and the area follows.
    scroll_area->setFocusPolicy(Qt::NoFocus);
    auto* content = new QWidget(scroll_area);
    // Created on content before the first add_command call, which finds the parent of its box
    // through this layout.
    m_commands = new QVBoxLayout(content);
    m_commands->setContentsMargins(20, 20, 20, 20);
    m_commands->addWidget(new CollectionFolderBox(content));
    backup_button = add_command(
        QStringLiteral("バックアップを作成..."),
        QStringLiteral(
            "カバー情報と画像をまとめて1つのZIPファイルに保存します。保存後に中身を確かめます。"),
        &DataPage::create_backup);
    restore_button = add_command(
        QStringLiteral("バックアップから復元..."),
        QStringLiteral("バックアップのZIPファイルからコレクションを元に戻します。"
                       "今のコレクションはdataフォルダーにバックアップとして残します。"),
        &DataPage::restore_backup);
    export_button = add_command(
        QStringLiteral("CSVにエクスポート..."),
        QStringLiteral("すべてのカバー情報をCSVファイルに書き出します。表計算ソフトで開けます。"),
        &DataPage::export_csv);
    import_button =
        add_command(QStringLiteral("CSVからインポート..."),
                    QStringLiteral("CSVファイルのカバー情報を読み込み、一覧の最後に追加します。"),
                    &DataPage::import_csv);
    // Takes up spare height at the bottom, so the boxes keep their own height at the top of a tall
    // page.
    m_commands->addStretch();
    scroll_area->setWidget(content);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll_area);
}

// One box in the style of the general page's boxes: the button and a line of explanation.
QPushButton* DataPage::add_command(const QString& text, const QString& explanation,
                                   void (DataPage::*command)()) {
    // The layout's parent widget is the scrolled content, so the box scrolls with the rest.
    auto* box = new QWidget(m_commands->parentWidget());
    box->setStyleSheet(SettingsDialog::get_box_style());
    auto* button = new QPushButton(text, box);
    button->setStyleSheet(SettingsDialog::get_button_style());
    // The visible label is a separate widget, so the button carries the same text for screen
    // readers.
    button->setAccessibleDescription(explanation);
    button->setEnabled(m_host != nullptr);
    // command is a pointer to a member function without parameters; Qt drops the checked flag that
    // clicked sends.
    connect(button, &QPushButton::clicked, this, command);

    auto* label = new QLabel(explanation, box);
    label->setWordWrap(true);
    label->setStyleSheet(
        QStringLiteral("color: #b4b4b4; font-size: 12px; padding: 0px 2px; margin-top: 2px;"));

    auto* box_layout = new QVBoxLayout(box);
    box_layout->setSpacing(0);
    box_layout->addWidget(button);
    box_layout->addWidget(label);
    m_commands->addWidget(box);
    return button;
}

// The settings window, not this page: a dialog parented inside the page would take the
// page's dark style sheet.
QWidget* DataPage::dialog_parent() {
    return window();
}

// ---- backup ----

void DataPage::create_backup() {
    // The button is disabled without a host, but the slot can also be called directly.
    if (!m_host)
        return;
    QString path = FileDialog::getSaveFileName(
        dialog_parent(), QStringLiteral("バックアップを作成"),
        QDir(FileDialog::start_folder()).filePath(proposed_backup_name()),
        QStringLiteral("ZIPファイル (*.zip)"));
    // An empty path means that the user closed the file dialog without choosing.
    if (path.isEmpty())
        return;
    path = with_suffix(path, QStringLiteral("zip"));
    // Declared outside the block below, which ends the life of the progress dialog before the
    // closing message is shown. The other commands use the same pattern for their results.
    BackupSummary summary;
    {
        RunProgress progress(dialog_parent(), QStringLiteral("バックアップを作成しています..."));
        try {
            summary = write_backup(m_host->collection_database().conn(), path, progress.report());
        } catch (const TransferCancelled&) {
            // Cancelling was the user's own choice, so it ends without a message; it has its own
            // handler to keep it apart from the errors below.
            return;
        } catch (...) {
            progress.finish();
            MessageBox::critical(dialog_parent(), kErrorTitle,
                                 QStringLiteral("バックアップの作成に失敗しました: %1")
                                     .arg(current_exception_text()));
            return;
        }
    }
    MessageBox::information(
        dialog_parent(), kDoneTitle,
        QStringLiteral("バックアップを作成し、中身を確かめました。\n\nファイル: %1\nカバー: "
                       "%2件\n画像: %3件\nファイルサイズ: %4")
            .arg(QDir::toNativeSeparators(summary.path))
            .arg(summary.covers)
            .arg(summary.pictures)
            .arg(format_size(summary.bytes)));
}

// ---- restore ----

void DataPage::restore_backup() {
    if (!m_host)
        return;
    const QString path = FileDialog::getOpenFileName(
        dialog_parent(), QStringLiteral("バックアップから復元"), FileDialog::start_folder(),
        QStringLiteral("ZIPファイル (*.zip)"));
    if (!path.isEmpty())
        restore_from(path);
}

// Stages the chosen archive, asks with the figures of both collections, saves the current
// collection, and only then swaps the two. A return before the swap just drops the staged backup
// through its unique_ptr and leaves the current collection in place. The host is used without a
// test here, so the caller must have made sure there is one.
void DataPage::restore_from(const QString& archive_path) {
    std::unique_ptr<StagedBackup> staged;
    {
        RunProgress progress(dialog_parent(), QStringLiteral("バックアップを確かめています..."));
        try {
            staged = StagedBackup::stage(archive_path, progress.report());
        } catch (const TransferCancelled&) {
            return;
        } catch (...) {
            progress.finish();
            // A warning and not an error box: the chosen file is at fault, and the current
            // collection has not been touched.
            MessageBox::warning(dialog_parent(), QStringLiteral("入力エラー"),
                                QStringLiteral("このファイルからは復元できません。\n%1")
                                    .arg(current_exception_text()));
            return;
        }
    }

    // Both figures are there for the question, so the user can compare what would be lost with
    // what would come. A collection that cannot be counted ends the restore here, before anything
    // is asked or written.
    int64_t covers = 0;
    int64_t pictures = 0;
    try {
        covers = m_host->collection_database().get_total_cover_count();
        pictures = count_pictures();
    } catch (...) {
        MessageBox::critical(
            dialog_parent(), kErrorTitle,
            QStringLiteral("今のコレクションを読めません: %1").arg(current_exception_text()));
        return;
    }
    // Refers into the staged backup and is read again for the closing message, so staged has to
    // live until the end of this method.
    const BackupInfo& info = staged->info();
    const QString question =
        QStringLiteral("今のコレクションを、バックアップの内容で置き換えます。\n\n"
                       "今のコレクション: カバー %1件、画像 %2件\n"
                       "バックアップ（%3）: カバー %4件、画像 %5件\n%6\n"
                       "置き換える前に、今のコレクションをdataフォルダーにバックアップとして"
                       "保存します。復元すると、これまでの変更は元に戻せなくなります。"
                       "復元しますか？")
            .arg(covers)
            .arg(pictures)
            .arg(created_text(info.created))
            .arg(info.covers)
            .arg(info.pictures)
            .arg(outside_pictures_note(info.outside_pictures,
                                       QStringLiteral("画像なしで復元します")));
    // No is the default button, so pressing Enter without reading keeps the current collection; an
    // answer other than Yes ends the restore.
    if (MessageBox::question(dialog_parent(), QStringLiteral("確認"), question,
                             QMessageBox::Yes | QMessageBox::No,
                             QMessageBox::No) != QMessageBox::Yes)
        return;

    // Outlives its block because the closing message names the file the old collection was saved
    // to.
    BackupSummary kept;
    {
        RunProgress progress(dialog_parent(),
                             QStringLiteral("今のコレクションを保存しています..."));
        try {
            // This copy is the way back after a restore, so the swap must not run without it:
            // cancelling it or failing to write it ends the whole restore, not just the copy.
            kept = write_backup(m_host->collection_database().conn(), free_name_in_data_folder(),
                                progress.report());
        } catch (const TransferCancelled&) {
            return;
        } catch (...) {
            progress.finish();
            MessageBox::critical(dialog_parent(), kErrorTitle,
                                 QStringLiteral("今のコレクションを保存できなかったため、"
                                                "復元を中止しました: %1")
                                     .arg(current_exception_text()));
            return;
        }
    }

    try {
        // The swap gets the host's close and open as callbacks, because the collection must be
        // closed while its files are exchanged and opened again afterwards. The handlers tell two
        // failures apart: a TransferError means that the previous collection is in use again,
        // anything else that no collection could be opened.
        swap_in_backup(
            *staged, [this] { m_host->close_collection(); }, [this] { m_host->open_collection(); });
    } catch (const TransferError& error) {
        // The collection may have been closed and opened again before the swap failed, so the host
        // is told even though the content is the old one.
        m_host->collection_changed();
        MessageBox::critical(dialog_parent(), kErrorTitle,
                             QStringLiteral("復元に失敗しました。今のコレクションはそのまま"
                                            "使えます: %1")
                                 .arg(error.reason()));
        return;
    } catch (...) {
        // Not even the previous collection opens again: nothing can be shown or saved safely.
        MessageBox::critical(
            dialog_parent(), kErrorTitle,
            QStringLiteral("コレクションを開けなくなったため、Corvaneを終了します: %1")
                .arg(current_exception_text()));
        // exit() only asks the event loop to end, with code 1, and then comes back; without the
        // return the success message would follow.
        QCoreApplication::exit(1);
        return;
    }
    // Told before the message box opens, since the box blocks until the user answers it.
    m_host->collection_changed();
    // The last arg() fills %3 and %4 in one pass, so a percent sign within either text is not
    // taken for a placeholder.
    MessageBox::information(
        dialog_parent(), kDoneTitle,
        QStringLiteral("バックアップから復元しました（カバー %1件、画像 %2件）。\n%3\n"
                       "元のコレクションは次のファイルに保存しました:\n%4")
            .arg(info.covers)
            .arg(info.pictures)
            .arg(outside_pictures_note(info.outside_pictures,
                                       QStringLiteral("画像なしで復元しました")),
                 QDir::toNativeSeparators(kept.path)));
}

// ---- CSV ----

void DataPage::export_csv() {
    if (!m_host)
        return;
    QString path = FileDialog::getSaveFileName(
        dialog_parent(), QStringLiteral("CSVにエクスポート"),
        QDir(FileDialog::start_folder()).filePath(proposed_export_name()),
        QStringLiteral("CSVファイル (*.csv)"));
    if (path.isEmpty())
        return;
    path = with_suffix(path, QStringLiteral("csv"));
    // Zero until the export has returned; the success message is reached only then, as both
    // handlers leave the method.
    int64_t covers = 0;
    {
        RunProgress progress(dialog_parent(), QStringLiteral("CSVファイルに書き出しています..."));
        try {
            covers = export_collection_csv(m_host->collection_database(),
                                           m_host->collection_headers(), path, progress.report());
        } catch (const TransferCancelled&) {
            return;
        } catch (...) {
            progress.finish();
            MessageBox::critical(dialog_parent(), kErrorTitle,
                                 QStringLiteral("CSVファイルの書き出しに失敗しました: %1")
                                     .arg(current_exception_text()));
            return;
        }
    }
    MessageBox::information(dialog_parent(), kDoneTitle,
                            QStringLiteral("%1件のカバーをCSVファイルに書き出しました。\n\n"
                                           "ファイル: %2")
                                .arg(covers)
                                .arg(QDir::toNativeSeparators(path)));
}

void DataPage::import_csv() {
    if (!m_host)
        return;
    // The second filter is there for CSV data saved under another extension; import_from judges
    // the content, not the name.
    const QString path = FileDialog::getOpenFileName(
        dialog_parent(), QStringLiteral("CSVからインポート"), FileDialog::start_folder(),
        QStringLiteral("CSVファイル (*.csv);;すべてのファイル (*)"));
    if (!path.isEmpty())
        import_from(path);
}

// Checks in stages, each of which can end the import: the bytes, the user's choices in the
// preview, the columns, then the rows. The collection is not written to before the last block.
// Like restore_from it relies on the caller for a host.
void DataPage::import_from(const QString& csv_path) {
    QFile file(csv_path);
    if (!file.open(QIODevice::ReadOnly)) {
        MessageBox::critical(
            dialog_parent(), kErrorTitle,
            QStringLiteral("CSVファイルを読み込めませんでした: %1").arg(file.errorString()));
        return;
    }
    // The whole file is held in memory and closed, so it is not kept open while the preview waits
    // for the user, and a later change on disk does not alter what is imported.
    const QByteArray bytes = file.readAll();
    file.close();
    // A picture or a spreadsheet's own file chosen by mistake is refused before the preview.
    if (const auto reason = why_not_text(bytes)) {
        MessageBox::warning(dialog_parent(), QStringLiteral("入力エラー"),
                            QStringLiteral("CSVファイルとして読めません: %1").arg(*reason));
        return;
    }

    // Read once and shared by the preview, the column check and the row check, so that all three
    // judge by the same headers.
    std::vector<TableHeader> headers;
    try {
        headers = m_host->collection_headers().get_headers();
    } catch (...) {
        MessageBox::critical(
            dialog_parent(), kErrorTitle,
            QStringLiteral("ヘッダーを読めません: %1").arg(current_exception_text()));
        return;
    }
    CsvImportDialog preview(bytes, csv_path, headers, dialog_parent());
    // Accepting the dialog is not enough; it must also hold an import.
    if (preview.exec() != QDialog::Accepted || !preview.import())
        return;
    // A reference into the preview dialog, which therefore has to stay alive until the rows have
    // been written.
    const CsvImport& import = *preview.import();

    // Tested before the rows: a mismatch of columns concerns the whole file and cannot be solved
    // by skipping lines.
    if (const auto unmatched = unmatched_columns_message(import, headers)) {
        MessageBox::warning(dialog_parent(), QStringLiteral("入力エラー"), *unmatched);
        return;
    }
    const std::vector<RowProblem> problems = check_import_rows(import, headers);
    // The line numbers to leave out, as a set: both cover_count and import_csv_rows take it, so
    // the number offered in the question and the rows written follow the same choice.
    QSet<int> skipped;
    for (const RowProblem& problem : problems)
        skipped.insert(problem.line);
    // Stops only when the problems leave nothing over: with 5 rows and 5 bad ones the count is 0
    // and the list explains why, with 2 bad ones the question below offers the remaining 3.
    // Without problems there would be no list to show, so neither branch applies.
    if (!problems.empty() && import.cover_count(skipped) == 0) {
        MessageBox::warning(
            dialog_parent(), QStringLiteral("入力エラー"),
            QStringLiteral("取り込める行がありません。\n\n%1").arg(problem_list(problems)));
        return;
    }
    // The question is skipped when there are no problems, because the test stops at its first
    // half. No is the default again, so rows are left out only on a clear Yes.
    if (!problems.empty() &&
        MessageBox::question(
            dialog_parent(), QStringLiteral("確認"),
            QStringLiteral("次の%1行は取り込めません:\n\n%2\n\n"
                           "「はい」でこれらの行を飛ばし、残りの%3件をインポートします。"
                           "「いいえ」でインポートを中止します。")
                .arg(problems.size())
                .arg(problem_list(problems))
                .arg(import.cover_count(skipped)),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;

    ImportResult result;
    {
        // The import is one step of the main window's undo history.
        ChangeOnHost change(*m_host);
        // Declared after change and so destroyed before it: the progress dialog goes first, then
        // end_change is called. In the error case end_change waits until the message box in the
        // handler has been closed.
        RunProgress progress(dialog_parent(), QStringLiteral("カバーを追加しています..."));
        try {
            result =
                import_csv_rows(m_host->collection_database(), m_host->collection_headers(),
                                m_host->collection_images(), import, skipped, progress.report());
        } catch (const TransferCancelled&) {
            return;
        } catch (...) {
            progress.finish();
            MessageBox::critical(dialog_parent(), kErrorTitle,
                                 QStringLiteral("インポート中にエラーが発生したため、"
                                                "カバーは追加していません: %1")
                                     .arg(current_exception_text()));
            return;
        }
        // Reached only when the import has succeeded, so the step gets its name, with the number
        // of covers, only for a finished import.
        change.what = QStringLiteral("CSVからのインポート（%1件）").arg(result.covers);
    }
    // Placed after the block, so the host has already had end_change when it is told that the
    // collection changed.
    m_host->collection_changed();
    // The user has agreed to leave out the rows in problems, so their number is what the report
    // gives as skipped; with none, that line is missing.
    MessageBox::information(dialog_parent(), kDoneTitle,
                            import_report(result, static_cast<int64_t>(problems.size())));
}
