// The main window's keys and mouse: Enter, Delete and a double-click on the cover table, Ctrl+N,
// Ctrl+F and Escape, the tooltips that name them, nothing while a dialog is open, and the count
// of shown covers at the end of the statistics row.

#include "table_support.h"
#include "test_support.h"
#include "window_support.h"

#include "ui/message_box.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <optional>

namespace {

// Header names as the collection holds them; covers are filled and headers looked up by these
// texts, so they must match exactly.
const QString kName = QStringLiteral("カバー名");
const QString kInUse = QStringLiteral("使用中");
const QString kDeleteQuestion = QStringLiteral("このカバーを削除してもよろしいですか？");

// Records the first cover editor that opens while it lives and cancels it; the trigger may
// open the editor at once or from the event loop.
class EditorWatch {
public:
    // A modal editor runs its own event loop and holds up the code that opened it, so the test
    // cannot close it with a later statement. The timer keeps firing inside that loop, looks for
    // the editor every 10 ms and rejects it, which lets the trigger return.
    EditorWatch() {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (auto* dialog =
                    qobject_cast<DynamicCoverDialog*>(QApplication::activeModalWidget())) {
                m_opened = true;
                m_cover_id = dialog->cover_id;
                dialog->reject();
            }
        });
        m_timer.start();
    }

    bool opened() const { return m_opened; }
    // Empty both when no editor opened and when the editor was for a new cover, so a test checks
    // opened() first.
    std::optional<int64_t> cover_id() const { return m_cover_id; }

private:
    // The timer's lambda captures this; as a member the timer stops with the object, so no tick
    // reaches a watch that is gone.
    QTimer m_timer;
    bool m_opened = false;
    std::optional<int64_t> m_cover_id;
};

// A double-click as the window system delivers it: press, release, double-click, release.
void double_click(QWidget* widget, QPoint position) {
    QTest::mouseClick(widget, Qt::LeftButton, {}, position);
    QTest::mouseDClick(widget, Qt::LeftButton, {}, position);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, position);
}

// Shows the window active, with the table focused and its second row selected.
void show_with_second_row_selected(MainWindow& window) {
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // Rows count from 0, so row 1 is the cover added second, "banana".
    cover_table(window)->setFocus();
    cover_table(window)->selectRow(1);
}

// Joins each recorded box as title|text. Taking the boxes also empties the record, so a second
// call returns just what was shown in between.
QStringList question_texts() {
    QStringList texts;
    for (const MessageBox::Shown& shown : MessageBox::takeShown())
        texts << shown.title + QLatin1Char('|') + shown.text;
    return texts;
}

// The keys go to the table itself, but the double-click goes to its viewport, which receives an
// item view's mouse events and whose coordinates visualRect uses. A trigger that matches none of
// the four key names falls through to the double-click.
void trigger_on_second_row(MainWindow& window, const QString& trigger) {
    if (trigger == QLatin1String("Return"))
        QTest::keyClick(cover_table(window), Qt::Key_Return);
    else if (trigger == QLatin1String("Enter"))
        QTest::keyClick(cover_table(window), Qt::Key_Enter, Qt::KeypadModifier);
    else if (trigger == QLatin1String("Delete"))
        QTest::keyClick(cover_table(window), Qt::Key_Delete);
    else if (trigger == QLatin1String("Ctrl+N"))
        QTest::keyClick(cover_table(window), Qt::Key_N, Qt::ControlModifier);
    else
        double_click(
            cover_table(window)->viewport(),
            cover_table(window)->visualRect(cell_index(*cover_table(window), 1, 0)).center());
}

// Returns a null string when no label is visible, so a comparison fails normally instead of
// reading past an empty list.
QString last_stats_text(MainWindow& window) {
    const QStringList texts = visible_stats_texts(window);
    return texts.isEmpty() ? QString() : texts.last();
}

} // namespace

// Each case starts from its own working directory and a new window listing two covers, "apple" in
// row 0 and "banana" in row 1. Editors are closed by timers that run in the dialogs' event loops,
// and questions are answered automatically and read back from the MessageBox record.
class TestMainWindowKeys : public QObject {
    Q_OBJECT
private slots:
    // In this mode a question is recorded and answered without waiting for a user, so pressing
    // Delete cannot block the run.
    void initTestCase() { MessageBox::setAnsweringMode(true); }
    void init() {
        // The directory comes first because the window opens its collection in it. Boxes left over
        // from an earlier case are then dropped, so they are not counted in this one.
        m_dir.begin();
        MessageBox::takeShown();
        m_window = quiet_window();
        m_first = add_cover_with(*m_window, {{kName, QStringLiteral("apple")}});
        m_second = add_cover_with(*m_window, {{kName, QStringLiteral("banana")}});
        quiet_reload(*m_window);
    }
    void cleanup() {
        // The window goes before its directory, so it no longer uses the files there when the
        // directory ends.
        m_window.reset();
        m_dir.end();
    }

    void table_keys_and_double_click_data() {
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<QString>("expected");
        QTest::newRow("Return") << "Return"
                                << "edit";
        QTest::newRow("keypad Enter") << "Enter"
                                      << "edit";
        QTest::newRow("double-click") << "double-click"
                                      << "edit";
        QTest::newRow("Delete") << "Delete"
                                << "delete";
        QTest::newRow("Ctrl+N") << "Ctrl+N"
                                << "add";
    }

    void table_keys_and_double_click() {
        QFETCH(QString, trigger);
        QFETCH(QString, expected);
        show_with_second_row_selected(*m_window);
        // The watch must exist before the trigger: an editor opened at once would otherwise block
        // with nothing to close it.
        EditorWatch editor;
        {
            StdoutCapture quiet;
            trigger_on_second_row(*m_window, trigger);
            // Leaves room for several 10 ms ticks, in case the editor opens from the event loop
            // after the key was handled.
            QTest::qWait(50);
        }
        // Both "edit" and "add" open the editor; the cover id below tells them apart.
        QCOMPARE(editor.opened(), expected != QLatin1String("delete"));
        if (expected == QLatin1String("edit"))
            QCOMPARE(editor.cover_id(), std::optional<int64_t>(m_second));
        if (expected == QLatin1String("add"))
            QCOMPARE(editor.cover_id(), std::nullopt);
        // Delete asks the delete command's question; answered No, the cover stays.
        const QStringList questions = question_texts();
        if (expected == QLatin1String("delete")) {
            // The same question as the delete button's, for the selected cover.
            QCOMPARE(questions.size(), 1);
            QVERIFY2(questions[0].startsWith(QStringLiteral("確認|") + kDeleteQuestion),
                     qPrintable(questions[0]));
            delete_button(*m_window)->click();
            QCOMPARE(question_texts(), questions);
        } else
            QCOMPARE(questions, QStringList());
        // Holds for all five triggers: a cancelled editor adds nothing and a refused question
        // deletes nothing.
        QCOMPARE(cover_table(*m_window)->rowCount(), 2);
    }

    void double_click_beside_the_rows_opens_nothing() {
        show_with_second_row_selected(*m_window);
        EditorWatch editor;
        // Five pixels above the viewport's bottom edge; the next check proves that the two rows do
        // not reach that far.
        const QPoint below_rows(10, cover_table(*m_window)->viewport()->height() - 5);
        QVERIFY(!cover_table(*m_window)->indexAt(below_rows).isValid());
        double_click(cover_table(*m_window)->viewport(), below_rows);
        QTest::qWait(50);
        QVERIFY(!editor.opened());
    }

    void search_box_keys() {
        show_with_second_row_selected(*m_window);
        search_box(*m_window)->setText(QStringLiteral("ban"));
        QTest::keyClick(cover_table(*m_window), Qt::Key_F, Qt::ControlModifier);
        QVERIFY(search_box(*m_window)->hasFocus());
        QCOMPARE(search_box(*m_window)->selectedText(), QStringLiteral("ban"));

        // In the search box Delete edits the text and deletes no cover.
        QTest::keyClick(search_box(*m_window), Qt::Key_Delete);
        // Ctrl+F had selected all of "ban", so one Delete empties the box. Without the selection
        // the cursor would stand at the end and Delete would remove nothing.
        QCOMPARE(search_box(*m_window)->text(), QString());
        QTest::keyClicks(search_box(*m_window), QStringLiteral("app"));
        // "app" matches "apple" in row 0 and hides "banana" in row 1; Escape then brings it back.
        QVERIFY(cover_table(*m_window)->isRowHidden(1));
        QCOMPARE(question_texts(), QStringList());

        QTest::keyClick(search_box(*m_window), Qt::Key_Escape);
        QCOMPARE(search_box(*m_window)->text(), QString());
        QVERIFY(!cover_table(*m_window)->isRowHidden(1));
    }

    // Keys pressed while an editor is open go to the editor: no second editor, no question.
    void nothing_fires_while_a_dialog_is_open() {
        show_with_second_row_selected(*m_window);
        // Results are kept in locals and compared after the editor has closed. A failing QCOMPARE
        // inside the lambda would return before reject() and leave the dialog open.
        int editors = 0;
        bool keys_went_to_the_editor = false;
        QStringList asked;
        QTimer probe;
        probe.setInterval(10);
        connect(&probe, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<DynamicCoverDialog*>(QApplication::activeModalWidget());
            // Waits until the dialog is the active window, since focusWidget() would not yet be
            // one of its widgets. The "probed" mark makes later ticks skip a dialog already
            // handled, while another editor would still be counted.
            if (!dialog || QApplication::activeWindow() != dialog ||
                dialog->property("probed").toBool())
                return;
            ++editors;
            dialog->setProperty("probed", true);
            QWidget* focus = QApplication::focusWidget();
            keys_went_to_the_editor = focus && focus->window() == dialog;
            if (keys_went_to_the_editor) {
                QTest::keyClick(focus, Qt::Key_N, Qt::ControlModifier);
                QTest::keyClick(focus, Qt::Key_F, Qt::ControlModifier);
                QTest::keyClick(focus, Qt::Key_Delete);
            }
            // Even keys that reach the table itself start nothing.
            QTest::keyClick(cover_table(*m_window), Qt::Key_Delete);
            QTest::keyClick(cover_table(*m_window), Qt::Key_Return);
            QTest::keyClick(cover_table(*m_window), Qt::Key_N, Qt::ControlModifier);
            // Gives anything the keys may have queued time to appear before the questions are
            // collected.
            QTest::qWait(50);
            asked = question_texts();
            dialog->reject();
        });
        probe.start();
        {
            StdoutCapture quiet;
            // Returns only after the probe has rejected the dialog, so the values below are final.
            m_window->edit_selected();
        }
        QCOMPARE(editors, 1);
        QVERIFY(keys_went_to_the_editor);
        QCOMPARE(asked, QStringList());
        QVERIFY(!search_box(*m_window)->hasFocus());
    }

    void tooltips_name_the_keys_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("key");
        QTest::newRow("add") << "カバーを追加"
                             << "Ctrl+N";
        QTest::newRow("edit") << "カバーを編集"
                              << "Enter";
        QTest::newRow("delete") << "カバーを削除"
                                << "Delete";
        // The search box has no button text to be found by, so an empty control stands for it.
        QTest::newRow("search") << ""
                                << "Ctrl+F";
    }

    void tooltips_name_the_keys() {
        QFETCH(QString, control);
        QFETCH(QString, key);
        const QWidget* widget =
            control.isEmpty()
                ? static_cast<QWidget*>(search_box(*m_window))
                : button_with_text(named<QWidget>(*m_window, QStringLiteral("content_widget")),
                                   control);
        QVERIFY(widget);
        QVERIFY2(widget->toolTip().contains(key), qPrintable(widget->toolTip()));
    }

    // The Part's labels keep their texts and places; the count comes last, only while a search
    // or filter is active.
    void shown_count_follows_search_and_filter() {
        // "cherry" is the one cover given an in-use number, so the filter further down keeps it
        // alone.
        add_cover_with(*m_window,
                       {{kName, QStringLiteral("cherry")}, {kInUse, QStringLiteral("2")}});
        quiet_reload(*m_window);
        m_window->show();
        const QStringList without = visible_stats_texts(*m_window);
        QVERIFY(!without.join(QString()).contains(QStringLiteral("表示中")));

        search_box(*m_window)->setText(QStringLiteral("a"));
        // "a" occurs in "apple" and "banana" but not in "cherry": 2 of 3.
        QCOMPARE(last_stats_text(*m_window), QStringLiteral("表示中: 2 / 3件"));
        // The leading labels must equal the list taken before the search, which proves that the
        // count was only appended.
        QCOMPARE(visible_stats_texts(*m_window).mid(0, without.size()), without);

        search_box(*m_window)->setText(QStringLiteral("apple"));
        QCOMPARE(last_stats_text(*m_window), QStringLiteral("表示中: 1 / 3件"));

        // A search that hides nothing still says how many are shown.
        search_box(*m_window)->setText(QStringLiteral(" "));
        QCOMPARE(last_stats_text(*m_window), QStringLiteral("表示中: 3 / 3件"));

        search_box(*m_window)->clear();
        QCOMPARE(visible_stats_texts(*m_window), without);

        // The flag is set before the combo box is rebuilt, so that the header is among its entries
        // when it is chosen by text.
        m_window->header_manager->update_filter_usage(header_id(*m_window, kInUse), true);
        m_window->update_filter_combo();
        filter_box(*m_window)->setCurrentText(kInUse);
        QCOMPARE(last_stats_text(*m_window), QStringLiteral("表示中: 1 / 3件"));

        // A cover added while the filter is active is shown until the filter applies again.
        add_cover_with(*m_window, {{kName, QStringLiteral("date")}});
        quiet_reload(*m_window);
        // "cherry" passes the filter and "date" is the new cover: 2 of 4.
        QCOMPARE(last_stats_text(*m_window), QStringLiteral("表示中: 2 / 4件"));

        filter_box(*m_window)->setCurrentIndex(0);
        QVERIFY(!visible_stats_texts(*m_window).join(QString()).contains(QStringLiteral("表示中")));
    }

private:
    // Declared before the window and so destroyed after it, the same order as in cleanup().
    PerCaseWorkingDir m_dir;
    std::unique_ptr<MainWindow> m_window;
    int64_t m_first = 0;
    int64_t m_second = 0;
};

QTEST_MAIN(TestMainWindowKeys)
#include "test_main_window_keys.moc"
