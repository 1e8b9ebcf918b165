// The main window's cover commands and selection handling: the buttons' states, the preview,
// and deleting a cover.

#include "sql_support.h"
#include "table_support.h"
#include "test_support.h"
#include "window_support.h"

#include "ui/file_dialog.h"
#include "ui/image_preview.h"
#include "ui/message_box.h"

#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <algorithm>

namespace {

// Header names as the store has them. They also serve as the names of the editor's input fields in
// set_named().
const QString kName = QStringLiteral("カバー名");
const QString kInUse = QStringLiteral("使用中");

// The format follows from the file suffix. The path is returned so that a call can stand inside
// another that needs the path.
QString write_picture(const QString& path, const QColor& colour = Qt::red) {
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(colour);
    image.save(path);
    return path;
}

// Writes the path straight into the store, without the editor and its copy into data/images. The
// window does not notice, so a reload has to follow before the table and preview are checked.
void set_picture(MainWindow& window, int64_t cover_id, const QString& path) {
    sql::Statement update(window.db->conn(), "UPDATE covers SET image_path = ? WHERE id = ?");
    update.bind(1, path.toStdString());
    update.bind(2, static_cast<long long>(cover_id));
    update.exec();
}

// Lets pending events run first, so that a state set through the event loop is seen. The result is
// true only when both buttons are enabled; false means that at least one is not.
bool buttons_enabled(const MainWindow& window) {
    QTest::qWait(0);
    return button_with_text(&window, QStringLiteral("カバーを編集"))->isEnabled() &&
           button_with_text(&window, QStringLiteral("カバーを削除"))->isEnabled();
}

int64_t count(MainWindow& window, const char* sql) {
    return window.db->conn().execAndGet(sql).getInt64();
}

// Counts the lines that begin an integrity report. The cases use the number to see how much a
// command refreshed: 3 after a saved editor, 2 after a delete, 0 after a cancel.
int integrity_runs(const QStringList& out) {
    return static_cast<int>(std::count_if(out.begin(), out.end(), [](const QString& line) {
        return line.startsWith(QStringLiteral("データベース情報: "));
    }));
}

// Answers the next question and runs the delete command quietly.
void delete_with_answer(MainWindow& window, QMessageBox::StandardButton answer) {
    // The answer has to be waiting beforehand, since the question is asked and answered inside
    // delete_selected().
    MessageBox::setNextAnswer(answer);
    StdoutCapture quiet;
    window.delete_selected();
}

} // namespace

// Drives a real main window inside the test process. Message boxes and file dialogs are answered
// from values set in advance, and the editor is worked by a WhenOpened handler while the command
// that opened it is still running. Afterwards the cases compare the table, the preview and the
// statistics with the rows in the store, which they reach through window->db. Changes made
// directly to the store need quiet_reload() before the window shows them.
class TestCoverCommands : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { MessageBox::setAnsweringMode(true); }
    void init() {
        m_dir.begin();
        MessageBox::setAnsweringMode(true);
    }
    void cleanup() { m_dir.end(); }

    void controlRowHasItsButtonsInOrder() {
        auto window = quiet_window();
        QStringList texts;
        // findChildren() follows the object tree, so this order is that of the widgets as children
        // and not their places on the screen.
        for (QPushButton* button : named<QWidget>(*window, QStringLiteral("content_widget"))
                                       ->findChildren<QPushButton*>())
            texts << button->text();
        QCOMPARE(texts,
                 (QStringList{QStringLiteral("一覧"), QStringLiteral("ギャラリー"),
                              QStringLiteral("カバーを追加"), QStringLiteral("カバーを編集"),
                              QStringLiteral("カバーを削除"), QStringLiteral("ヘッダー管理")}));
        QCOMPARE(named<QLineEdit>(*window, QStringLiteral("検索"))->placeholderText(),
                 QStringLiteral("検索..."));
        QVERIFY(!button_with_text(window.get(), QStringLiteral("カバーを編集"))->isEnabled());
        QVERIFY(!button_with_text(window.get(), QStringLiteral("カバーを削除"))->isEnabled());
        // The window is never shown here, so isVisible() would be false for every widget.
        // isVisibleTo() asks whether the label would show along with its parent.
        QVERIFY(preview_of(*window)->no_image_label->isVisibleTo(preview_of(*window)));
    }

    void selectionDrivesButtonsAndPreview() {
        auto window = quiet_window();
        window->resize(1280, 760);
        window->show();
        const int64_t with_picture = add_cover_with(*window, {{kName, QStringLiteral("a")}});
        add_cover_with(*window, {{kName, QStringLiteral("b")}});
        set_picture(*window, with_picture, write_picture(QStringLiteral("a.png")));
        quiet_reload(*window);

        cover_table(*window)->selectRow(0);
        QVERIFY(buttons_enabled(*window));
        // The stored path is expected unchanged, still relative.
        QCOMPARE(preview_of(*window)->current_image_path, std::optional(QStringLiteral("a.png")));
        QVERIFY(!preview_of(*window)->image_label->pixmap().isNull());

        cover_table(*window)->selectRow(1);
        QVERIFY(buttons_enabled(*window));
        // A cover without a picture has no path at all, yet it can still be edited and deleted.
        QVERIFY(!preview_of(*window)->current_image_path);

        cover_table(*window)->clearSelection();
        QVERIFY(!buttons_enabled(*window));
        QVERIFY(preview_of(*window)->no_image_label->isVisibleTo(preview_of(*window)));
    }

    // With every header hidden the table has no columns. The cover still has its row, but
    // selectRow() finds no cell to select, so the commands must stay disabled.
    void rowsWithoutCellsCannotBeSelected() {
        auto window = quiet_window();
        add_cover_with(*window, {{kName, QStringLiteral("a")}});
        for (const TableHeader& header : window->header_manager->get_headers())
            window->header_manager->update_header_visibility(*header.id, false);
        // The headers go first, so that the reload fills the table by the new set of visible
        // columns.
        window->update_table_headers();
        quiet_reload(*window);
        cover_table(*window)->selectRow(0);
        QVERIFY(!buttons_enabled(*window));
    }

    void addingACoverAppendsItWithItsPicture() {
        auto window = quiet_window();
        window->resize(1280, 760);
        window->show();
        add_cover_with(*window, {{kName, QStringLiteral("A")}, {kInUse, QStringLiteral("2")}});
        quiet_reload(*window);
        // Selected before the command so that the end of the case can tell whether adding moves
        // the selection.
        cover_table(*window)->selectRow(0);
        const QString source = write_picture(m_dir.filePath(QStringLiteral("source.png")));
        FileDialog::setAnsweringMode(true);
        // Stands ready for the file dialog that the picture button opens inside the editor.
        FileDialog::setNextFileName(source);

        int updates = 0;
        // Set up before the click, because the editor opens and closes within it. A failed
        // QCOMPARE in here leaves only this handler, and the test function goes on.
        WhenOpened<DynamicCoverDialog> editor([&](DynamicCoverDialog& dialog) {
            QCOMPARE(dialog.windowTitle(), QStringLiteral("カバーを追加"));
            connect(&dialog, &DynamicCoverDialog::data_updated, [&] { ++updates; });
            set_named(dialog, kName, QStringLiteral("Rose"));
            set_named(dialog, kInUse, QStringLiteral("3"));
            button_with_text(&dialog, QStringLiteral("画像を選択"))->click();
            button_with_text(&dialog, QStringLiteral("保存"))->click();
        });
        // Starts after the preparation, so the reports printed by the window's start and the first
        // reload are not counted.
        StdoutCapture capture;
        button_with_text(named<QWidget>(*window, QStringLiteral("content_widget")),
                         QStringLiteral("カバーを追加"))
            ->click();
        const QStringList out = capture.lines();

        // Without this, an editor that never opened would also skip the checks in the handler
        // unnoticed.
        QVERIFY(editor.opened());
        QCOMPARE(updates, 1);
        QCOMPARE(column_texts(*cover_table(*window), 0),
                 (QStringList{QStringLiteral("A"), QStringLiteral("Rose")}));
        QCOMPARE(cell(*cover_table(*window), 1, 3), QStringLiteral("3"));
        // Two covers, with 2 of the first and 3 of the new one in use, give 5.
        QCOMPARE(visible_stats_texts(*window).mid(0, 2),
                 (QStringList{QStringLiteral("総カバー情報数: 2"), QStringLiteral("使用中: 5")}));
        QCOMPARE(integrity_runs(out), 3);
        // The command selects nothing new.
        QCOMPARE(selected_rows(*cover_table(*window)), QList<int>{0});

        // The copy is named after the cover, not after source.png, and must match the source byte
        // for byte, so the picture is not encoded anew.
        const QString stored = QStringLiteral("data/images/Rose.png");
        QCOMPARE(file_bytes(stored), file_bytes(source));
        cover_table(*window)->selectRow(1);
        QCOMPARE(preview_of(*window)->current_image_path, std::optional(stored));
        QVERIFY(!preview_of(*window)->image_label->pixmap().isNull());
    }

    // The middle row is edited, so a selection that fell back to the first or last row would be
    // noticed. The name and the picture change in one save.
    void editingKeepsTheRowSelectedAndShowsTheNewPicture() {
        auto window = quiet_window();
        window->resize(1280, 760);
        window->show();
        for (const char* name : {"A", "B", "C"})
            add_cover_with(*window, {{kName, QString::fromLatin1(name)}});
        quiet_reload(*window);
        cover_table(*window)->selectRow(1);
        const QString source = write_picture(m_dir.filePath(QStringLiteral("new.png")), Qt::blue);
        FileDialog::setAnsweringMode(true);
        FileDialog::setNextFileName(source);

        WhenOpened<DynamicCoverDialog> editor([&](DynamicCoverDialog& dialog) {
            QCOMPARE(dialog.windowTitle(), QStringLiteral("カバーを編集"));
            set_named(dialog, kName, QStringLiteral("B2"));
            // Calls the dialog's methods directly; the add case goes through the buttons.
            dialog.select_image();
            dialog.save();
        });
        StdoutCapture capture;
        button_with_text(window.get(), QStringLiteral("カバーを編集"))->click();
        const QStringList out = capture.lines();

        QVERIFY(editor.opened());
        QCOMPARE(column_texts(*cover_table(*window), 0),
                 (QStringList{QStringLiteral("A"), QStringLiteral("B2"), QStringLiteral("C")}));
        QCOMPARE(selected_rows(*cover_table(*window)), QList<int>{1});
        QCOMPARE(integrity_runs(out), 3);
        // The file takes the name entered in the same save, B2 and not B, and the preview follows
        // without a new selection.
        QCOMPARE(preview_of(*window)->current_image_path,
                 std::optional(QStringLiteral("data/images/B2.png")));
    }

    // Looks at the output, the table and the store, because a needless reload would leave the last
    // two just as they are.
    void cancelledEditorChangesAndRefreshesNothing() {
        auto window = quiet_window();
        WhenOpened<DynamicCoverDialog> editor([](DynamicCoverDialog& dialog) {
            set_named(dialog, kName, QStringLiteral("never"));
            button_with_text(&dialog, QStringLiteral("キャンセル"))->click();
        });
        StdoutCapture capture;
        window->show_add_dialog();
        QVERIFY(editor.opened());
        QCOMPARE(integrity_runs(capture.lines()), 0);
        QCOMPARE(cover_table(*window)->rowCount(), 0);
        QCOMPARE(count(*window, "SELECT COUNT(*) FROM covers"), int64_t(0));
    }

    void failingReloadAfterTheEditorIsWrittenOnStandardError() {
        auto window = quiet_window();
        WhenOpened<DynamicCoverDialog> editor([&](DynamicCoverDialog& dialog) {
            set_named(dialog, kName, QStringLiteral("Rose"));
            // The store breaks between the save and the main window's reload.
            connect(&dialog, &DynamicCoverDialog::data_updated,
                    [&] { window->db->conn().exec("ALTER TABLE cover_fields RENAME TO gone"); });
            dialog.save();
        });
        // Outlives the inner block, which silences standard output only while the command runs.
        // The error lines are read after that.
        StderrCapture errors;
        {
            StdoutCapture quiet;
            window->show_add_dialog();
        }
        QVERIFY(editor.opened());
        const QStringList lines = errors.lines();
        QVERIFY2(lines.contains(QStringLiteral("no such table: cover_fields")),
                 qPrintable(lines.join(QLatin1Char('|'))));
        // The failure is reported on standard error alone; no message box may appear.
        QVERIFY(MessageBox::takeShown().empty());
        // Putting the table's name back shows that the save itself had succeeded and only the
        // reload failed.
        window->db->conn().exec("ALTER TABLE gone RENAME TO cover_fields");
        quiet_reload(*window);
        QCOMPARE(column_texts(*cover_table(*window), 0), QStringList{QStringLiteral("Rose")});
    }

    void deleteAsksFirst_data() {
        QTest::addColumn<QString>("name");    // "<none>": the cover has no name value
        QTest::addColumn<bool>("name_shown"); // the name column visible in the table
        QTest::addColumn<QString>("question");
        const QString ask = QStringLiteral("このカバーを削除してもよろしいですか？\n「%1」");
        QTest::newRow("named") << QStringLiteral("a") << true << ask.arg(QStringLiteral("a"));
        // The question must still give the name when no column shows it, so the table's cells
        // cannot be its source.
        QTest::newRow("name column hidden")
            << QStringLiteral("白いカバー") << false << ask.arg(QStringLiteral("白いカバー"));
        // The name must come through as typed. A single arg() call does not look for markers in
        // the text it has just inserted, so the expected question keeps the name's own %1 and %2.
        QTest::newRow("name with placeholders and brackets")
            << QStringLiteral("%1 「x」 %2") << true << ask.arg(QStringLiteral("%1 「x」 %2"));
        // A cover without a name is still asked about, with nothing between the brackets.
        QTest::newRow("no name") << QStringLiteral("<none>") << true << ask.arg(QString());
    }

    void deleteAsksFirst() {
        QFETCH(QString, name);
        QFETCH(bool, name_shown);
        QFETCH(QString, question);
        auto window = quiet_window();
        // Puts the cover in question on row 1, so a command that used the first row would ask
        // about "other".
        add_cover_with(*window, {{kName, QStringLiteral("other")}});
        // The author value stands in for the name, so this cover also has exactly one value. That
        // keeps the final count of cover_fields at 2 for every data row.
        if (name == QLatin1String("<none>"))
            add_cover_with(*window, {{QStringLiteral("作者名"), QStringLiteral("x")}});
        else
            add_cover_with(*window, {{kName, name}});
        if (!name_shown) {
            window->header_manager->update_header_visibility(header_id(*window, kName), false);
            window->update_table_headers();
        }
        quiet_reload(*window);
        cover_table(*window)->selectRow(1);
        delete_with_answer(*window, QMessageBox::No);
        const auto shown = MessageBox::takeShown();
        QCOMPARE(shown.size(), size_t(1));
        QCOMPARE(shown[0].icon, QMessageBox::Question);
        QCOMPARE(shown[0].title, QStringLiteral("確認"));
        QCOMPARE(shown[0].text, question);
        QCOMPARE(shown[0].buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(shown[0].default_button, QMessageBox::No); // Return keeps the cover
        QCOMPARE(cover_table(*window)->rowCount(), 2);
        // One value for each of the two covers: answering No has removed neither the cover nor its
        // value.
        QCOMPARE(count(*window, "SELECT COUNT(*) FROM cover_fields"), int64_t(2));
    }

    // The selection stays at the same row number. After row 0 of three is deleted, the next cover
    // moves up into row 0 and is selected; after row 2 is deleted nothing moves up, so nothing is
    // selected.
    void deleteRemovesPictureValuesAndCover_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("picture_on_disk");
        QTest::addColumn<QList<int>>("selected_after");
        QTest::newRow("first row") << 0 << true << QList<int>{0};
        QTest::newRow("last row") << 2 << true << QList<int>{};
        // The store names a picture that was never written. Its absence must not stop the delete
        // or bring up an error box.
        QTest::newRow("picture already gone") << 1 << false << QList<int>{1};
    }

    void deleteRemovesPictureValuesAndCover() {
        QFETCH(int, row);
        QFETCH(bool, picture_on_disk);
        QFETCH(QList<int>, selected_after);
        auto window = quiet_window();
        std::vector<int64_t> ids;
        for (const char* name : {"a", "b", "c"})
            ids.push_back(add_cover_with(
                *window, {{kName, QString::fromLatin1(name)}, {kInUse, QStringLiteral("2")}}));
        const int64_t doomed = ids[static_cast<size_t>(row)];
        const QString picture = QStringLiteral("data/images/doomed.png");
        if (picture_on_disk)
            write_picture(picture);
        // The path is set in every data row, whether or not the file exists.
        set_picture(*window, doomed, picture);
        const QString next_picture = QStringLiteral("data/images/next.png");
        // Only the cover after the deleted one gets a picture, so the preview at the end shows
        // whether the selection really reached that cover. For the last row there is no such
        // cover.
        if (row + 1 < static_cast<int>(ids.size()))
            set_picture(*window, ids[static_cast<size_t>(row) + 1], write_picture(next_picture));
        quiet_reload(*window);
        cover_table(*window)->selectRow(row);

        MessageBox::setNextAnswer(QMessageBox::Yes);
        StdoutCapture capture;
        window->delete_selected();
        QCOMPARE(integrity_runs(capture.lines()), 2);

        QCOMPARE(MessageBox::takeShown().size(), size_t(1)); // the question only
        QVERIFY(!QFile::exists(picture));
        QCOMPARE(cover_table(*window)->rowCount(), 2);
        // Turns the row number into the deleted cover's name: row 1 gives u'a' + 1, which is "b".
        QVERIFY(!column_texts(*cover_table(*window), 0).contains(QString(QChar(u'a' + row))));
        QCOMPARE(count(*window, "SELECT COUNT(*) FROM covers"), int64_t(2));
        // Looks for values left behind under the deleted id, which the table would not show.
        QCOMPARE(rows(window->db->conn(), QStringLiteral("SELECT COUNT(*) FROM cover_fields WHERE "
                                                         "cover_id = %1")
                                              .arg(doomed)),
                 QStringList{QStringLiteral("0")});
        // Each cover has 2 in use, so the two that remain give 4.
        QCOMPARE(visible_stats_texts(*window).mid(0, 2),
                 (QStringList{QStringLiteral("総カバー情報数: 2"), QStringLiteral("使用中: 4")}));
        QCOMPARE(selected_rows(*cover_table(*window)), selected_after);
        QCOMPARE(buttons_enabled(*window), !selected_after.isEmpty());
        // The cover now selected shows its own picture.
        QCOMPARE(preview_of(*window)->current_image_path,
                 selected_after.isEmpty() ? std::optional<QString>() : std::optional(next_picture));
    }

    void failedDeleteKeepsTheCoverWithItsValues() {
        auto window = quiet_window();
        add_cover_with(*window, {{kName, QStringLiteral("a")}, {kInUse, QStringLiteral("1")}});
        quiet_reload(*window);
        // The trigger lets the delete fail at the cover's own row, with a known message, while the
        // rest of the store keeps working.
        window->db->conn().exec("CREATE TRIGGER keep BEFORE DELETE ON covers "
                                "BEGIN SELECT RAISE(ABORT, 'read-only medium'); END");
        cover_table(*window)->selectRow(0);
        delete_with_answer(*window, QMessageBox::Yes);

        const auto shown = MessageBox::takeShown();
        // The question comes first, then the error.
        QCOMPARE(shown.size(), size_t(2));
        QCOMPARE(shown[1].icon, QMessageBox::Critical);
        QCOMPARE(shown[1].title, QStringLiteral("エラー"));
        QCOMPARE(shown[1].text, QStringLiteral("削除中にエラーが発生しました: read-only medium"));
        QCOMPARE(count(*window, "SELECT COUNT(*) FROM covers"), int64_t(1));
        // Both values must survive along with the cover. Had they been deleted and not brought
        // back when the cover's delete failed, this would be 0.
        QCOMPARE(count(*window, "SELECT COUNT(*) FROM cover_fields"), int64_t(2));
    }

    // The name is needed for the question, so when it cannot be read the error box is the only one
    // shown and the waiting Yes is never used.
    void unreadableNameAsksNothingAndDeletesNothing() {
        auto window = quiet_window();
        add_cover_with(*window, {{kName, QStringLiteral("a")}});
        quiet_reload(*window);
        cover_table(*window)->selectRow(0);
        window->db->conn().exec("ALTER TABLE cover_fields RENAME TO gone");
        delete_with_answer(*window, QMessageBox::Yes);

        const auto shown = MessageBox::takeShown();
        QCOMPARE(shown.size(), size_t(1));
        QCOMPARE(shown[0].icon, QMessageBox::Critical);
        QCOMPARE(shown[0].text,
                 QStringLiteral("削除中にエラーが発生しました: no such table: cover_fields"));
        QCOMPARE(count(*window, "SELECT COUNT(*) FROM covers"), int64_t(1));
        // Counted under the new name, since the table is still renamed.
        QCOMPARE(count(*window, "SELECT COUNT(*) FROM gone"), int64_t(1));
    }

    void deleteWithoutSelectionDoesNothing() {
        auto window = quiet_window();
        add_cover_with(*window, {{kName, QStringLiteral("a")}});
        quiet_reload(*window);
        // Yes is waiting, so a command that went ahead without a selection would show a question
        // or lose the row.
        delete_with_answer(*window, QMessageBox::Yes);
        QVERIFY(MessageBox::takeShown().empty());
        QCOMPARE(cover_table(*window)->rowCount(), 1);
    }

private:
    PerCaseWorkingDir m_dir;
};

// Gives the test a full widget application, which the main window and its dialogs need.
QTEST_MAIN(TestCoverCommands)
#include "test_cover_commands.moc"
