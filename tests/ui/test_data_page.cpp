// The settings window's データ page on a real main window: backup, restore, CSV export and
// import (files that are no text refused, Enter on an encoding candidate, the causes named, the
// skipped columns reported), with every file choice and question answered through the seam.
// The preview itself is tested in test_csv_import_dialog.cpp.

#include "collection_support.h"
#include "table_support.h"
#include "test_support.h"
#include "window_support.h"

#include "transfer/collection_backup.h"
#include "ui/csv_import_dialog.h"
#include "ui/custom_titlebar.h"
#include "ui/data_page.h"
#include "ui/file_dialog.h"
#include "ui/message_box.h"
#include "ui/settings_dialog.h"
#include "ui/sortable_table.h"

#include <QBuffer>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QStringEncoder>
#include <QTableWidget>
#include <QtTest>

namespace {

// Encodes a 4 by 4 picture of one colour as PNG in memory. The same colour gives the same bytes
// again, so a test can compare a stored picture with a fresh call instead of keeping a copy.
QByteArray png_bytes(QRgb colour) {
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Stores a picture the way the program does: a source file goes through the image manager, and the
// path it returns is written to the cover's record. The source has a relative name, so the case's
// own directory must be current. It is removed afterwards so that it does not lie among the files
// the tests look at.
void give_picture(MainWindow& window, int64_t cover_id, const QString& name, QRgb colour) {
    write_file(QStringLiteral("source.png"), png_bytes(colour));
    StdoutCapture quiet;
    const auto path =
        window.image_manager->save_image(QStringLiteral("source.png"), cover_id, name);
    // Saving the image alone does not tie it to the cover. The record must hold the returned path,
    // or picture_bytes would report the cover as having none.
    window.db->update_cover(Cover{cover_id, path});
    QFile::remove(QStringLiteral("source.png"));
}

// Every cell of the table, row by row.
QStringList table_texts(const QAbstractItemView& table) {
    // One string per row, its cells joined by a bar, so comparing two lists checks cell values,
    // row order, and the number of rows and columns together.
    QStringList texts;
    const QAbstractItemModel& model = *table.model();
    for (int row = 0; row < model.rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < model.columnCount(); ++column)
            cells << cell(table, row, column);
        texts << cells.join(QLatin1Char('|'));
    }
    return texts;
}

// The pictures of the covers in cover order, as bytes.
QList<QByteArray> picture_bytes(MainWindow& window) {
    // A cover without a picture contributes "-", which keeps the list in step with the covers. The
    // starting collection gives the red PNG, "-" and the blue PNG, so a picture that moved to
    // another cover shows up as a difference.
    QList<QByteArray> pictures;
    for (const Cover& cover : window.db->get_all_covers())
        pictures << (cover.image_path ? file_bytes(*cover.image_path) : QByteArray("-"));
    return pictures;
}

// Finds the page among the dialog's descendants. The dialog owns it, so the pointer must not be
// used after the dialog is gone.
DataPage* data_page(SettingsDialog& settings) {
    return settings.findChild<DataPage*>();
}

// Puts title and text on one line for a failure message, which then shows which box came instead
// of the expected one.
QString box_summary(const MessageBox::Shown& box) {
    return box.title + QStringLiteral(": ") + box.text;
}

} // namespace

// Each case works on its own collection of three covers in its own directory. The pattern is the
// same in nearly all of them: queue the file name and the answers, register a handler if a dialog
// is expected, click the button, then take the boxes that were shown and compare the collection
// with a snapshot made earlier. Answers must be queued before the click, because the command asks
// its questions while the click is being handled.
class TestDataPage : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this before each test function and again for each data row. The directory comes
    // first because the collection lives under the relative path "data", so a window built earlier
    // would work in the wrong place.
    void init() {
        m_dir.begin();
        MessageBox::setAnsweringMode(true);
        FileDialog::setAnsweringMode(true);
        m_window = quiet_window();
        auto& w = *m_window;
        // The values are chosen to be awkward in a CSV file: a comma and double quotes in one
        // author, spaces inside names, and a name that begins with "=". The export and import test
        // needs them all to come back unchanged.
        const int64_t first = add_cover_with(w, {{text("カバー名"), text("白い カバー")},
                                                 {text("作者名"), text("山田, \"太郎\"")},
                                                 {text("使用中"), QStringLiteral("2")}});
        add_cover_with(w, {{text("カバー名"), QStringLiteral("Mint")},
                           {text("生地"), text("しろもうふ 白桜")}});
        const int64_t third = add_cover_with(w, {{text("カバー名"), QStringLiteral("=Mint")},
                                                 {text("保管中 新品"), QStringLiteral("1")}});
        // The first and third covers get pictures and "Mint" gets none, which is where the counts
        // of 3 covers and 2 pictures in later checks come from.
        give_picture(w, first, text("白い カバー"), qRgb(200, 10, 10));
        give_picture(w, third, QStringLiteral("=Mint"), qRgb(10, 10, 200));
        // The picture paths went straight to the store, behind the table's back, so the table is
        // reloaded before a test reads it.
        quiet_reload(w);
        m_settings = std::make_unique<SettingsDialog>(m_window.get(), m_window.get());
    }

    // Runs after each case, failed ones included. The dialog was built on the window and goes
    // first; the window goes before the directory ends, since its store and pictures are in there.
    void cleanup() {
        m_settings.reset();
        m_window.reset();
        MessageBox::setAnsweringMode(false);
        FileDialog::setAnsweringMode(false);
        m_dir.end();
    }

    // The page.

    void the_page_follows_the_general_page() {
        QCOMPARE(m_settings->category_list->item(1)->text(), text("データ"));
        QCOMPARE(m_settings->category_list->currentRow(), 0);
        QCOMPARE(m_settings->stacked_widget->currentIndex(), 0);
        m_settings->category_list->setCurrentRow(1);
        DataPage* page = data_page(*m_settings);
        QCOMPARE(m_settings->stacked_widget->currentWidget(), page);

        // The order matters: the button texts are collected in this order and compared with the
        // list at the end.
        const QList<QPushButton*> buttons = {page->backup_button, page->restore_button,
                                             page->export_button, page->import_button};
        QStringList texts;
        for (QPushButton* button : buttons) {
            texts << button->text();
            QVERIFY(button->isEnabled());
            QCOMPARE(button->styleSheet(), SettingsDialog::get_button_style());
            // The button's direct parent is the box that frames it. The explanation label is
            // looked up in that same box, so each button is checked against its own text.
            QCOMPARE(button->parentWidget()->styleSheet(), SettingsDialog::get_box_style());
            // The line of explanation under the button, and read to a screen reader with it.
            auto* label = button->parentWidget()->findChild<QLabel*>();
            QVERIFY(label && !label->text().isEmpty());
            QCOMPARE(button->accessibleDescription(), label->text());
        }
        QCOMPARE(texts, (QStringList{text("バックアップを作成..."), text("バックアップから復元..."),
                                     text("CSVにエクスポート..."), text("CSVからインポート...")}));
    }

    // Switching to the data page must not make the dialog grow. The size is read before and after
    // the switch, and only once the window is really on screen.
    void the_page_leaves_the_window_its_size() {
        m_settings->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_settings.get()));
        QCOMPARE(m_settings->size(), QSize(800, 600));
        m_settings->category_list->setCurrentRow(1);
        QCOMPARE(m_settings->size(), QSize(800, 600));
        // Whatever the fonts, the page asks for no more room than the general page.
        QVERIFY(data_page(*m_settings)->minimumSizeHint().height() <=
                m_settings->stacked_widget->widget(0)->minimumSizeHint().height());
    }

    void without_a_collection_the_commands_are_disabled() {
        // A second dialog, built with no host, stands beside the one from init. Without a
        // collection to work on, none of the four commands may be clickable.
        SettingsDialog settings;
        DataPage* page = data_page(settings);
        for (QPushButton* button :
             {page->backup_button, page->restore_button, page->export_button, page->import_button})
            QVERIFY(!button->isEnabled());
    }

    void the_title_bar_gives_the_page_the_main_window_collection() {
        // The handler is registered before the dialog is opened, because show_settings returns
        // only after the dialog has closed. The handler must therefore also close it, here with
        // reject.
        WhenOpened<SettingsDialog> check([&](SettingsDialog& settings) {
            // The cast turns the window pointer into a pointer to its CollectionHost base, since
            // QCOMPARE needs both sides to have the same type.
            QCOMPARE(settings.collection_host, static_cast<CollectionHost*>(m_window.get()));
            QVERIFY(data_page(settings)->backup_button->isEnabled());
            settings.reject();
        });
        title_bar_of(*m_window)->show_settings();
        // Without this check the test would pass if no dialog had opened, as the comparisons in
        // the handler would simply never have run.
        QVERIFY(check.opened());
    }

    // Backup and restore.

    void backup_delete_and_restore_bring_the_cover_back() {
        const QStringList before = collection_snapshot();
        const QStringList table_before = table_texts(*cover_table(*m_window));
        DataPage* page = data_page(*m_settings);

        // This name answers the next file question. The real one would wait for a user.
        FileDialog::setNextFileName(m_dir.filePath(QStringLiteral("backup.zip")));
        page->backup_button->click();
        const auto asked = FileDialog::takeAsked();
        QCOMPARE(asked.size(), std::size_t(1));
        QCOMPARE(asked[0].caption, text("バックアップを作成"));
        // The suggested path already carries a file name with eight digits and six digits, as in
        // 20300102-030405. Only its form can be checked, because the digits differ from run to
        // run.
        QVERIFY2(QRegularExpression(QStringLiteral("/corvane-backup-\\d{8}-\\d{6}\\.zip$"))
                     .match(asked[0].directory)
                     .hasMatch(),
                 qPrintable(asked[0].directory));
        auto shown = MessageBox::takeShown();
        QCOMPARE(shown.size(), std::size_t(1));
        QCOMPARE(shown[0].icon, QMessageBox::Information);
        QCOMPARE(shown[0].title, text("完了"));
        QVERIFY2(shown[0].text.contains(text("カバー: 3件")) &&
                     shown[0].text.contains(text("画像: 2件")),
                 qPrintable(shown[0].text));

        // The user deletes the first cover with its picture.
        cover_table(*m_window)->selectRow(0);
        // Answers the question that deleting asks.
        MessageBox::setNextAnswer(QMessageBox::Yes);
        {
            StdoutCapture quiet;
            m_window->delete_selected();
        }
        // Throws away the boxes from the deletion, so that the restore's question is the first
        // entry in the next list.
        MessageBox::takeShown();
        QCOMPARE(cover_table(*m_window)->rowCount(), 2);

        // Both answers are queued for the restore: the archive to read, then Yes to replacing the
        // current collection.
        FileDialog::setNextFileName(m_dir.filePath(QStringLiteral("backup.zip")));
        MessageBox::setNextAnswer(QMessageBox::Yes);
        {
            StdoutCapture quiet;
            page->restore_button->click();
        }
        shown = MessageBox::takeShown();
        QCOMPARE(shown.size(), std::size_t(2));
        QCOMPARE(shown[0].icon, QMessageBox::Question);
        QCOMPARE(shown[0].title, text("確認"));
        // The question must set both sides against each other. The deleted cover had a picture, so
        // 3 covers and 2 pictures have become 2 and 1, while the backup still holds 3 and 2.
        QVERIFY2(shown[0].text.contains(text("今のコレクション: カバー 2件、画像 1件")) &&
                     shown[0].text.contains(text("カバー 3件、画像 2件")),
                 qPrintable(shown[0].text));
        QCOMPARE(shown[1].title, text("完了"));
        // The result message names the file in which the replaced collection was kept. The matched
        // text is used below as a path relative to the case's directory, so the message must name
        // a file that can really be opened.
        const QRegularExpressionMatch kept =
            QRegularExpression(QStringLiteral("data/corvane-before-restore-\\d{8}-\\d{6}\\.zip"))
                .match(shown[1].text);
        QVERIFY2(kept.hasMatch(), qPrintable(shown[1].text));

        // The snapshot covers what is stored; the next lines check that the window shows it too,
        // in the table and in the statistics, and that the deleted picture has its old bytes back.
        QCOMPARE(collection_snapshot(), before);
        QCOMPARE(table_texts(*cover_table(*m_window)), table_before);
        QCOMPARE(visible_stats_texts(*m_window).first(), text("総カバー情報数: 3"));
        QCOMPARE(picture_bytes(*m_window).first(), png_bytes(qRgb(200, 10, 10)));

        // The collection it replaced is a backup of its own, with the deleted cover missing.
        QCOMPARE(StagedBackup::stage(kept.captured())->info().covers, int64_t(2));
        // The reopened store is the window's working store.
        QVERIFY(add_cover_with(*m_window, {{text("カバー名"), QStringLiteral("after")}}) > 0);
    }

    // The first column selects how the test builds the file, the second is a piece of the message
    // the user must see.
    void restore_refuses_a_bad_archive_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("reason");
        QTest::newRow("not a zip")
            << QStringLiteral("not a zip") << text("ZIP形式のファイルではありません");
        QTest::newRow("../x") << QStringLiteral("../x") << text("「..」");
        QTest::newRow("missing file")
            << QStringLiteral("missing") << text("ファイルが見つかりません");
    }

    void restore_refuses_a_bad_archive() {
        QFETCH(QString, damage);
        QFETCH(QString, reason);
        const QString bad = m_dir.filePath(QStringLiteral("bad.zip"));
        // There is no branch for "missing": no file is written then, and the restore is pointed at
        // a path that does not exist.
        if (damage == QLatin1String("not a zip")) {
            write_file(bad, "plain text");
        } else if (damage == QLatin1String("../x")) {
            // Starts from a good backup and adds one entry whose name climbs out of the folder, so
            // the entry name is the thing to be refused and not a broken archive.
            write_backup(m_window->db->conn(), bad);
            auto files = archive_files(bad);
            files[QStringLiteral("../x")] = "escaped";
            write_archive(bad, files);
        }
        const QStringList before = collection_snapshot();

        FileDialog::setNextFileName(bad);
        data_page(*m_settings)->restore_button->click();
        const auto shown = MessageBox::takeShown();
        // A single box, the warning, means the refusal came before the question about replacing
        // the collection. That is why no answer is queued.
        QCOMPARE(shown.size(), std::size_t(1));
        QCOMPARE(shown[0].icon, QMessageBox::Warning);
        QCOMPARE(shown[0].title, text("入力エラー"));
        QVERIFY2(shown[0].text.startsWith(text("このファイルからは復元できません。")) &&
                     shown[0].text.contains(reason),
                 qPrintable(shown[0].text));
        QCOMPARE(collection_snapshot(), before);
        // Unpacked in a folder one level down, such as data, "../x" would land here, directly in
        // the case's directory.
        QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("x"))));
        QCOMPARE(cover_table(*m_window)->rowCount(), 3);
    }

    void restore_answered_no_changes_nothing() {
        const QString backup = m_dir.filePath(QStringLiteral("b.zip"));
        write_backup(m_window->db->conn(), backup);
        // Makes the collection differ from the backup. Otherwise a restore that ran in spite of
        // the No would leave the same content and go unnoticed.
        add_cover_with(*m_window, {{text("カバー名"), QStringLiteral("later")}});
        const QStringList before = collection_snapshot();

        FileDialog::setNextFileName(backup);
        MessageBox::setNextAnswer(QMessageBox::No);
        data_page(*m_settings)->restore_button->click();
        QCOMPARE(MessageBox::takeShown().size(), std::size_t(1)); // the question only
        QCOMPARE(collection_snapshot(), before);
        // Nothing may remain in the data folder beside the store and the pictures: no unpacked
        // files and no backup of the collection. Hidden entries are listed as well, so a leftover
        // with a leading dot would be found.
        QCOMPARE(QDir(QStringLiteral("data"))
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{QStringLiteral("database.db"), QStringLiteral("images")}));
    }

    // The failure here comes late, after the user has agreed and the archive has passed its
    // checks, so the old collection has to be put back in place and opened again.
    void a_failed_restore_leaves_the_old_collection_working() {
        // A backup whose store passes every check but that the store code cannot open: its
        // headers need renumbering, which a trigger refuses.
        const QString backup = m_dir.filePath(QStringLiteral("b.zip"));
        write_backup(m_window->db->conn(), backup);
        auto files = archive_files(backup);
        // The store is written out as a file because it can only be changed through a database
        // connection. The connection's block ends before the bytes are read back, so the file is
        // closed and complete by then.
        write_file(QStringLiteral("spoiled.db"), files.at(QStringLiteral("data/database.db")));
        {
            sql::Connection conn("spoiled.db", sql::OPEN_READWRITE);
            // Doubling leaves gaps in the order, so that 1, 2, 3 would become 2, 4, 6. This must
            // run before the trigger exists, since the trigger would refuse this update too.
            conn.exec("UPDATE table_headers SET display_order = display_order * 2");
            conn.exec("CREATE TRIGGER refuse_renumbering BEFORE UPDATE OF display_order ON "
                      "table_headers BEGIN SELECT RAISE(ABORT, 'renumbering refused'); END");
        }
        const QByteArray store = file_bytes(QStringLiteral("spoiled.db"));
        QFile::remove(QStringLiteral("spoiled.db"));
        // The list in the archive describes the store, so it is made anew for the changed bytes.
        // With the old list the archive would be refused as damaged, and the late failure would
        // never be reached.
        files[QStringLiteral("data/corvane-backup.json")] =
            list_for_store(files.at(QStringLiteral("data/corvane-backup.json")), store);
        files[QStringLiteral("data/database.db")] = store;
        write_archive(backup, files);

        // As this cover is not in the backup, the checks below can tell the old collection from
        // the restored one.
        add_cover_with(*m_window, {{text("カバー名"), QStringLiteral("later")}});
        quiet_reload(*m_window);
        const QStringList before = collection_snapshot();
        const QStringList table_before = table_texts(*cover_table(*m_window));

        FileDialog::setNextFileName(backup);
        MessageBox::setNextAnswer(QMessageBox::Yes);
        {
            StdoutCapture quiet;
            data_page(*m_settings)->restore_button->click();
        }
        const auto shown = MessageBox::takeShown();
        // The first box is the question, the second the error. The trigger's own words in the
        // error prove that the restore failed at the renumbering and not at an earlier check.
        QCOMPARE(shown.size(), std::size_t(2));
        QCOMPARE(shown[1].icon, QMessageBox::Critical);
        QCOMPARE(shown[1].title, text("エラー"));
        QVERIFY2(shown[1].text.startsWith(text("復元に失敗しました。")) &&
                     shown[1].text.contains(QStringLiteral("renumbering refused")),
                 qPrintable(box_summary(shown[1])));

        QCOMPARE(collection_snapshot(), before);
        QCOMPARE(table_texts(*cover_table(*m_window)), table_before);
        // Adding a cover shows that the window's store can be written again. The count is 3 from
        // the start, "later", and this one, which makes 5.
        add_cover_with(*m_window, {{text("カバー名"), QStringLiteral("still working")}});
        quiet_reload(*m_window);
        QCOMPARE(cover_table(*m_window)->rowCount(), 5);
    }

    // CSV.

    void export_and_import_into_an_empty_collection_show_the_same_table() {
        const QString csv = m_dir.filePath(QStringLiteral("export.csv"));
        FileDialog::setNextFileName(csv);
        data_page(*m_settings)->export_button->click();
        auto shown = MessageBox::takeShown();
        QCOMPARE(shown.size(), std::size_t(1));
        QCOMPARE(shown[0].text,
                 text("3件のカバーをCSVファイルに書き出しました。\n\nファイル: ") + csv);
        // What the table and pictures should look like is recorded before the working directory
        // changes, while the first collection is still the current one.
        const QStringList table_before = table_texts(*cover_table(*m_window));
        const QList<QByteArray> pictures_before = picture_bytes(*m_window);

        // The second window needs a directory of its own, or it would open the first collection.
        // It is declared outside the block so that it outlives that window.
        QTemporaryDir other;
        QDir::setCurrent(other.path());
        {
            auto empty = quiet_window();
            SettingsDialog settings(empty.get(), empty.get());
            FileDialog::setNextFileName(csv);
            // The preview holds up the click until it is closed, so the handler that presses its
            // import button has to be in place beforehand.
            WhenOpened<CsvImportDialog> confirm([](CsvImportDialog& preview) {
                QCOMPARE(preview.count_label->text(),
                         text("追加するカバー: 3件（画像の指定 2件）"));
                preview.import_button->click();
            });
            {
                StdoutCapture quiet;
                data_page(settings)->import_button->click();
            }
            QVERIFY(confirm.opened());
            shown = MessageBox::takeShown();
            QCOMPARE(shown.size(), std::size_t(1));
            QCOMPARE(shown[0].text, text("3件のカバーをインポートしました。"));
            QCOMPARE(table_texts(*cover_table(*empty)), table_before);
            QCOMPARE(picture_bytes(*empty), pictures_before);
            QCOMPARE(visible_stats_texts(*empty).first(), text("総カバー情報数: 3"));
        }
        // Back to the case's directory before the temporary one is deleted at the end of the
        // function, as cleanup expects to find itself there and a current directory cannot be
        // removed on some systems.
        QDir::setCurrent(m_dir.path());
    }

    void an_import_cancelled_at_the_preview_writes_nothing() {
        // The column 色 is not among the existing headers, so a confirmed import would add it. The
        // six columns at the end show that the preview alone did not.
        write_file(QStringLiteral("in.csv"), text("カバー名,色\r\nnew,赤\r\n").toUtf8());
        const QStringList before = collection_snapshot();
        FileDialog::setNextFileName(m_dir.filePath(QStringLiteral("in.csv")));
        WhenOpened<CsvImportDialog> cancel([](CsvImportDialog& preview) { preview.reject(); });
        data_page(*m_settings)->import_button->click();
        QVERIFY(cancel.opened());
        QVERIFY(MessageBox::takeShown().empty());
        QCOMPARE(collection_snapshot(), before);
        QCOMPARE(cover_table(*m_window)->columnCount(), 6);
    }

    void an_import_with_a_bad_row_is_skipped_or_cancelled_data() {
        QTest::addColumn<bool>("skip");
        QTest::newRow("skip the row") << true;
        QTest::newRow("cancel the import") << false;
    }

    void an_import_with_a_bad_row_is_skipped_or_cancelled() {
        QFETCH(bool, skip);
        write_file(
            QStringLiteral("in.csv"),
            text("カバー名,使用中,色\r\nfirst,1,赤\r\n ,2,青\r\nthird,x,緑\r\nfourth,,黄\r\n")
                .toUtf8());
        const QStringList before = collection_snapshot();
        FileDialog::setNextFileName(m_dir.filePath(QStringLiteral("in.csv")));
        // Yes skips the bad rows and imports the others, No gives up the whole import.
        MessageBox::setNextAnswer(skip ? QMessageBox::Yes : QMessageBox::No);
        WhenOpened<CsvImportDialog> confirm(
            [](CsvImportDialog& preview) { preview.import_button->click(); });
        {
            StdoutCapture quiet;
            data_page(*m_settings)->import_button->click();
        }
        QVERIFY(confirm.opened());
        const auto shown = MessageBox::takeShown();
        QCOMPARE(shown[0].icon, QMessageBox::Question);
        QVERIFY2(shown[0].text.contains(text("3行目: カバー名は必須項目です。\n"
                                             "4行目: 使用中には数値を入力してください。")) &&
                     shown[0].text.contains(text("残りの2件")),
                 qPrintable(shown[0].text));
        if (!skip) {
            // After No there is no result box, and the good rows and the new header must be
            // missing as well.
            QCOMPARE(shown.size(), std::size_t(1));
            QCOMPARE(collection_snapshot(), before);
            return;
        }
        QCOMPARE(shown.size(), std::size_t(2));
        QCOMPARE(shown[1].text, text("2件のカバーをインポートしました。\n追加したヘッダー: 色\n"
                                     "飛ばした行: 2行"));
        QCOMPARE(column_labels(*cover_table(*m_window)).last(), text("色"));
        QCOMPARE(column_texts(*cover_table(*m_window), 0),
                 (QStringList{text("白い カバー"), QStringLiteral("Mint"), QStringLiteral("=Mint"),
                              QStringLiteral("first"), QStringLiteral("fourth")}));
        // The table had columns 0 to 5, so the new one is 6. The first three rows are the covers
        // from init and are passed over.
        QCOMPARE(column_texts(*cover_table(*m_window), 6).mid(3),
                 (QStringList{text("赤"), text("黄")}));
    }

    void a_file_that_is_no_text_is_refused_before_the_preview_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        QTest::newRow("picture") << png_bytes(qRgb(1, 2, 3)) << text("NUL文字");
        // The encoder writes no byte order mark unless asked to, which is what this row needs. It
        // returns a lazy result, and wrapping it in QByteArray does the conversion.
        QStringEncoder utf16(QStringEncoder::Utf16LE);
        QTest::newRow("UTF-16 without its mark")
            << QByteArray(utf16(text("カバー名\t作者名\r\n白い\t山田\r\n"))) << text("BOM");
    }

    void a_file_that_is_no_text_is_refused_before_the_preview() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        write_file(QStringLiteral("in.csv"), bytes);
        const QStringList before = collection_snapshot();
        FileDialog::setNextFileName(m_dir.filePath(QStringLiteral("in.csv")));
        // No preview is expected. If one did open, this handler would close it, and the test would
        // fail instead of waiting for input.
        WhenOpened<CsvImportDialog> preview([](CsvImportDialog& dialog) { dialog.reject(); });
        data_page(*m_settings)->import_button->click();
        QCoreApplication::processEvents(); // its check runs now, and finds no preview
        QVERIFY(!preview.opened());
        const auto shown = MessageBox::takeShown();
        QCOMPARE(shown.size(), std::size_t(1));
        QCOMPARE(shown[0].icon, QMessageBox::Warning);
        QCOMPARE(shown[0].title, text("入力エラー"));
        QVERIFY2(shown[0].text.startsWith(text("CSVファイルとして読めません: ")) &&
                     shown[0].text.contains(reason),
                 qPrintable(shown[0].text));
        QCOMPARE(collection_snapshot(), before);
    }

    void enter_on_a_candidate_chooses_it_and_imports_nothing() {
        // The byte 0xFF cannot occur in UTF-8, so one stray byte in otherwise good UTF-8 text
        // leaves the encoding in doubt and gives the user candidates to choose from.
        write_file(QStringLiteral("in.csv"), text("カバー名,作者名\r\n白い,山").toUtf8() + "\xFF" +
                                                 text("田\r\n黒い,佐藤\r\n").toUtf8());
        const QStringList before = collection_snapshot();
        FileDialog::setNextFileName(m_dir.filePath(QStringLiteral("in.csv")));
        WhenOpened<CsvImportDialog> choose([](CsvImportDialog& preview) {
            preview.candidate_table->setFocus();
            preview.candidate_table->setCurrentCell(0, 0);
            // In a dialog, Enter can press the default button. The key is sent to the table with
            // its first row current, and must only take over that row's encoding.
            QTest::keyClick(preview.candidate_table, Qt::Key_Return);
            QCOMPARE(preview.encoding_combo->currentText(), QStringLiteral("UTF-8"));
            QVERIFY(preview.import_button->isEnabled());
            QVERIFY(preview.isVisible()); // still open: Enter chose, it did not import
            preview.reject();
        });
        data_page(*m_settings)->import_button->click();
        QVERIFY(choose.opened());
        QVERIFY(MessageBox::takeShown().empty());
        QCOMPARE(collection_snapshot(), before);
    }

    void unrecognised_columns_are_named_as_the_cause() {
        // The two high bytes are not valid UTF-8, as 0xB6 cannot begin a character there. The
        // headings "name" and "kana" match no header of the collection.
        write_file(QStringLiteral("in.csv"), QByteArray("name,kana\r\nA,\xB6\xCA\r\nB,x\r\n"));
        const QStringList before = collection_snapshot();
        FileDialog::setNextFileName(m_dir.filePath(QStringLiteral("in.csv")));
        WhenOpened<CsvImportDialog> confirm([](CsvImportDialog& preview) {
            QVERIFY(!preview.import_button->isEnabled());
            QVERIFY2(preview.status_label->text().contains(text("文字コード: Shift_JIS")),
                     qPrintable(preview.status_label->text()));
            preview.accept(); // even so, the page names the cause and adds nothing
        });
        data_page(*m_settings)->import_button->click();
        QVERIFY(confirm.opened());
        const auto shown = MessageBox::takeShown();
        QCOMPARE(shown.size(), std::size_t(1));
        QCOMPARE(shown[0].title, text("入力エラー"));
        QCOMPARE(shown[0].text,
                 text("見出しの行の列名がどのヘッダーとも一致しません（文字コード: Shift_JIS、"
                      "区切り文字: カンマ）。文字コードか区切り文字を選び直してください。"));
        QCOMPARE(collection_snapshot(), before);
    }

    void a_unicode_text_file_imports_and_the_result_names_skipped_columns() {
        QStringEncoder utf16(QStringEncoder::Utf16LE);
        // The mark is written by hand in front because the encoder adds none. Of the five
        // headings, 色 appears twice and the last is empty. The first 色 is imported; the second
        // holds 黄 and 紫, the unnamed one only "x", which gives the 2 values and 1 value reported
        // as left out.
        write_file(QStringLiteral("in.txt"),
                   QByteArray("\xFF\xFE") +
                       QByteArray(utf16(text("カバー名\t使用中\t色\t色\t\r\n"
                                             "Lime\t３\t緑\t黄\tx\r\nPlum\t１２\t\t紫\t\r\n"))));
        FileDialog::setNextFileName(m_dir.filePath(QStringLiteral("in.txt")));
        WhenOpened<CsvImportDialog> confirm([](CsvImportDialog& preview) {
            QCOMPARE(preview.encoding_combo->currentText(), text("自動判定（UTF-16LE）"));
            QCOMPARE(preview.delimiter_combo->currentText(), text("タブ"));
            preview.import_button->click();
        });
        {
            StdoutCapture quiet;
            data_page(*m_settings)->import_button->click();
        }
        QVERIFY(confirm.opened());
        const auto shown = MessageBox::takeShown();
        QCOMPARE(shown.size(), std::size_t(1));
        QCOMPARE(shown[0].text, text("2件のカバーをインポートしました。\n追加したヘッダー: 色\n"
                                     "取り込まなかった列: 色（値 2件）、（名前なし）（値 1件）"));
        QCOMPARE(column_texts(*cover_table(*m_window), 0).mid(3),
                 (QStringList{QStringLiteral("Lime"), QStringLiteral("Plum")}));
        // The full-width digits in the file must be stored as ordinary ones: ３ as 3 and １２ as 12.
        QCOMPARE(column_texts(*cover_table(*m_window), 3).mid(3),
                 (QStringList{QStringLiteral("3"), QStringLiteral("12")}));
    }

    void a_failed_export_says_why() {
        // The folder does not exist, so the file cannot be created, whatever rights the user
        // running the test has.
        FileDialog::setNextFileName(m_dir.filePath(QStringLiteral("no such folder/out.csv")));
        data_page(*m_settings)->export_button->click();
        const auto shown = MessageBox::takeShown();
        QCOMPARE(shown.size(), std::size_t(1));
        QCOMPARE(shown[0].icon, QMessageBox::Critical);
        QVERIFY2(shown[0].text.startsWith(text("CSVファイルの書き出しに失敗しました: ")),
                 qPrintable(shown[0].text));
    }

private:
    // Members are destroyed in reverse order, so the dialog still goes before the window and the
    // window before the directory, as in cleanup.
    PerCaseWorkingDir m_dir;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<SettingsDialog> m_settings;
};

// Supplies main with an application object, which widgets need. The include after it brings in the
// meta-object code, needed because the Q_OBJECT class is defined in a source file and not in a
// header.
QTEST_MAIN(TestDataPage)
#include "test_data_page.moc"
