// The main window following the header management dialog and the statistics selection dialog:
// columns, filter choices, the table and the statistics line after every change.

#include "sql_support.h"
#include "table_support.h"
#include "test_support.h"
#include "window_support.h"

#include "ui/custom_widgets.h"
#include "ui/header_management_dialog.h"
#include "ui/message_box.h"
#include "ui/stats_settings_dialog.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QtTest>

#include <algorithm>

namespace {

const QString kName = QStringLiteral("カバー名");
const QString kAuthor = QStringLiteral("作者名");
const QString kInUse = QStringLiteral("使用中");

// Each integrity pass prints one line with this prefix, and a refresh of the window runs such a
// pass. Counting the lines therefore tells how often an action refreshed the window.
int integrity_runs(const QStringList& out) {
    return static_cast<int>(std::count_if(out.begin(), out.end(), [](const QString& line) {
        return line.startsWith(QStringLiteral("データベース情報: "));
    }));
}

// Gives the choices in the order of the box, with すべて first, so a comparison covers order and
// number as well as names.
QStringList filter_choices(const MainWindow& window) {
    QStringList choices;
    for (int i = 0; i < filter_box(window)->count(); ++i)
        choices << filter_box(window)->itemText(i);
    return choices;
}

// The six headers a new store starts with, in display order, followed by the extras, because a
// newly created header goes to the end.
QStringList defaults_with(std::initializer_list<QString> extra) {
    QStringList names{kName,
                      kAuthor,
                      QStringLiteral("生地"),
                      QStringLiteral("使用中"),
                      QStringLiteral("保管中 新品"),
                      QStringLiteral("保管中 開封済み")};
    for (const QString& name : extra)
        names << name;
    return names;
}

// One change through the dialog, on the header 使用中 where it needs one.
void run(HeaderManagementDialog& dialog, const QString& action) {
    if (action == QLatin1String("create")) {
        dialog.start_new_header();
        dialog.name_input->setText(QStringLiteral("重さ"));
        dialog.filter_check->click();
        dialog.create_btn->click();
    } else if (action == QLatin1String("rename")) {
        dialog.name_input->setText(QStringLiteral("重量"));
        dialog.update_btn->click();
    } else if (action == QLatin1String("delete")) {
        dialog.delete_btn->click();
    } else if (action == QLatin1String("flag")) {
        dialog.filter_check->click();
    } else {
        // Reached for "reorder". 使用中 is the fourth of the default headers, index 3, and goes to
        // the top, index 0.
        dialog.on_item_moved(dialog.header_list->currentItem(), 3, 0);
    }
}

// Gives -1 when no item has the name; handed to setCurrentRow, that leaves no header selected.
int row_of(const HeaderManagementDialog& dialog, const QString& name) {
    for (int row = 0; row < dialog.header_list->count(); ++row)
        if (dialog.header_list->item(row)->text() == name)
            return row;
    return -1;
}

} // namespace

// The cases open the real dialogs from a real window and act inside them. Since a modal dialog
// holds the call that opened it, the steps are registered with WhenOpened first, and opened() is
// checked afterwards so that a dialog that did not appear cannot pass unnoticed.
class TestHeaderCommands : public QObject {
    Q_OBJECT
private slots:
    // Set once for the whole run. Without it the first message box would wait for a user.
    void initTestCase() { MessageBox::setAnsweringMode(true); }
    void init() {
        m_dir.begin();
        MessageBox::takeShown();
    }
    void cleanup() { m_dir.end(); }

    // One header's life, each step followed at once by the window behind the dialog.
    void windowFollowsEveryHeaderChange() {
        auto window = quiet_window();
        add_cover_with(*window, {{kName, QStringLiteral("A")}, {kAuthor, QStringLiteral("x")}});
        quiet_reload(*window);
        MainWindow& w = *window;
        QStringList runs;

        WhenOpened<HeaderManagementDialog> steps([&](HeaderManagementDialog& dialog) {
            // Captures the output of one action and adds its number of integrity passes to runs.
            // Wrapping each change on its own gives one entry per change, which the check at the
            // end relies on.
            const auto step = [&](const std::function<void()>& action) {
                StdoutCapture capture;
                action();
                runs << QString::number(integrity_runs(capture.lines()));
            };
            step([&] {
                dialog.start_new_header();
                // The blanks around the name are meant to be trimmed: the column label compared
                // below is the bare 重さ.
                dialog.name_input->setText(QStringLiteral("  重さ  "));
                dialog.type_combo->setCurrentIndex(1);
                dialog.create_header();
            });
            QCOMPARE(column_labels(*cover_table(w)), defaults_with({QStringLiteral("重さ")}));
            QCOMPARE(cover_table(w)->rowCount(), 1);

            dialog.header_list->setCurrentRow(row_of(dialog, QStringLiteral("重さ")));
            step([&] { dialog.stats_check->click(); });
            // The cover has no value under the new header, so its sum is 0; it is still listed.
            QVERIFY(visible_stats_texts(w).contains(QStringLiteral("重さ: 0")));
            step([&] { dialog.filter_check->click(); });
            QCOMPARE(filter_choices(w),
                     (QStringList{QStringLiteral("すべて"), QStringLiteral("重さ")}));

            // Moved before 作者名.
            step([&] { dialog.on_item_moved(dialog.header_list->currentItem(), 6, 1); });
            QCOMPARE(column_labels(*cover_table(w)).mid(0, 3),
                     (QStringList{kName, QStringLiteral("重さ"), kAuthor}));
            // The value "x" belongs to 作者名 and must move with it from column 1 to column 2; moving
            // the labels alone would show it under the wrong header.
            QCOMPARE(cell(*cover_table(w), 0, 2), QStringLiteral("x"));

            step([&] {
                dialog.name_input->setText(QStringLiteral("重量"));
                dialog.update_header();
            });
            // A rename has to reach three places: the column label, the filter choice and the
            // statistics text.
            QCOMPARE(column_labels(*cover_table(w)).at(1), QStringLiteral("重量"));
            QCOMPARE(filter_choices(w),
                     (QStringList{QStringLiteral("すべて"), QStringLiteral("重量")}));
            QVERIFY(visible_stats_texts(w).contains(QStringLiteral("重量: 0")));

            step([&] { dialog.visibility_check->click(); });
            // Hiding removes the column but not the filter choice: the flags are independent of
            // each other.
            QCOMPARE(column_labels(*cover_table(w)), defaults_with({}));
            QCOMPARE(filter_choices(w),
                     (QStringList{QStringLiteral("すべて"), QStringLiteral("重量")}));

            // Answers the question that delete_header asks; unanswered, it would count as No.
            MessageBox::setNextAnswer(QMessageBox::Yes);
            step([&] { dialog.delete_header(); });
            QCOMPARE(filter_choices(w), QStringList{QStringLiteral("すべて")});
            QVERIFY(!visible_stats_texts(w).join(QString()).contains(QStringLiteral("重量")));
            dialog.accept();
        });
        w.show_header_management();
        QVERIFY(steps.opened());
        // Every change: the table load's refresh and the explicit one after it.
        QCOMPARE(runs, QStringList(7, QStringLiteral("2")));
        const auto shown = MessageBox::takeShown();
        // Looks for error boxes alone, because the delete question is recorded as well and is
        // expected.
        QVERIFY(std::none_of(shown.begin(), shown.end(), [](const MessageBox::Shown& box) {
            return box.icon == QMessageBox::Critical;
        }));
    }

    // Each flag box, changed by each means a user has, through the dialog the window opened.
    void flagBoxesReachTheWindow_data() {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("means");
        // Three boxes times four means gives twelve rows, named like "stats by space".
        for (const char* box : {"visibility", "stats", "filter"})
            for (const char* means : {"click", "space", "toggle", "accessible"})
                QTest::addRow("%s by %s", box, means)
                    << QString::fromLatin1(box) << QString::fromLatin1(means);
    }

    void flagBoxesReachTheWindow() {
        QFETCH(QString, box);
        QFETCH(QString, means);
        auto window = quiet_window();
        add_cover_with(*window, {{kName, QStringLiteral("A")}, {kInUse, QStringLiteral("3")}});
        quiet_reload(*window);
        MainWindow& w = *window;
        QString stored;
        WhenOpened<HeaderManagementDialog> steps([&](HeaderManagementDialog& dialog) {
            dialog.header_list->setCurrentRow(row_of(dialog, kInUse));
            // Any name other than the first two stands for the filter box, matching the three
            // names in the data.
            QCheckBox* check = box == QLatin1String("visibility") ? dialog.visibility_check
                               : box == QLatin1String("stats")    ? dialog.stats_check
                                                                  : dialog.filter_check;
            StdoutCapture quiet;
            change_box(check, means);
            // Read from the database while the dialog is still open, so the flag must have been
            // stored by the change itself and not by closing the dialog. The columns come back
            // joined by bars.
            stored = rows(w.db->conn(), QStringLiteral("SELECT is_visible, show_in_stats, "
                                                       "use_in_filter FROM table_headers "
                                                       "WHERE name = '使用中'"))
                         .join(QString());
            dialog.accept();
        });
        w.show_header_management();
        QVERIFY(steps.opened());
        QVERIFY(MessageBox::takeShown().empty());

        // 使用中 starts visible, in the statistics and no filter.
        if (box == QLatin1String("visibility")) {
            // Exactly one of the three flags differs from the start 1|1|0, so a box wired to the
            // wrong flag shows up here as well as in the window.
            QCOMPARE(stored, QStringLiteral("0|1|0"));
            QVERIFY(!column_labels(*cover_table(w)).contains(kInUse));
        } else if (box == QLatin1String("stats")) {
            QCOMPARE(stored, QStringLiteral("1|0|0"));
            QVERIFY(!visible_stats_texts(w).contains(QStringLiteral("使用中: 3")));
        } else {
            QCOMPARE(stored, QStringLiteral("1|1|1"));
            QCOMPARE(filter_choices(w), (QStringList{QStringLiteral("すべて"), kInUse}));
        }
    }

    // The window's rebuild fails after the dialog has stored a change: the user is told the
    // change is saved, and the store and the dialog hold it.
    void failingRebuildSaysTheChangeIsSaved_data() {
        // The columns give the action, what the store and the dialog must hold afterwards, and
        // which table is taken away. For "delete" the stored text is empty, since the check there
        // is that the header is gone.
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("stored"); // the catalogue afterwards, name|visible|filter
        QTest::addColumn<QString>("form");   // what the dialog shows afterwards
        // The table the window's refresh reads: the covers when the columns change, only the
        // saved column widths for a rename or a flag, which leave the cells as they are.
        QTest::addColumn<QString>("table");
        // After a create the new header is shown, after a delete the one in its place.
        QTest::newRow("create") << QStringLiteral("create") << QStringLiteral("重さ|1|1")
                                << QStringLiteral("重さ|filter") << QStringLiteral("covers");
        QTest::newRow("rename") << QStringLiteral("rename") << QStringLiteral("重量|1|0")
                                << QStringLiteral("重量|-") << QStringLiteral("settings");
        QTest::newRow("delete") << QStringLiteral("delete") << QString()
                                << QStringLiteral("保管中 新品|-") << QStringLiteral("covers");
        QTest::newRow("flag") << QStringLiteral("flag") << QStringLiteral("使用中|1|1")
                              << QStringLiteral("使用中|filter") << QStringLiteral("settings");
        QTest::newRow("reorder") << QStringLiteral("reorder") << QStringLiteral("使用中|1|0")
                                 << QStringLiteral("使用中|-") << QStringLiteral("covers");
    }

    void failingRebuildSaysTheChangeIsSaved() {
        QFETCH(QString, action);
        QFETCH(QString, stored);
        QFETCH(QString, form);
        QFETCH(QString, table);
        auto window = quiet_window();
        QString form_after;
        QStringList errors;
        WhenOpened<HeaderManagementDialog> steps([&](HeaderManagementDialog& dialog) {
            // Selected while the store can still be read in full.
            dialog.header_list->setCurrentRow(row_of(dialog, kInUse));
            // The table cannot be read until it comes back.
            window->db->conn().exec(
                QStringLiteral("ALTER TABLE %1 RENAME TO gone").arg(table).toStdString());
            StdoutCapture quiet;
            MessageBox::setNextAnswer(QMessageBox::Yes); // the delete question
            run(dialog, action);
            // Reduces the dialog to one text: still creating, no header selected, or the name and
            // filter mark of the header shown. The first two are not expected in any row, but they
            // make a failure readable.
            if (dialog.is_creating_new)
                form_after = QStringLiteral("creating");
            else if (!dialog.update_btn->isEnabled())
                form_after = QStringLiteral("no header");
            else
                form_after = dialog.name_input->text() + QLatin1Char('|') +
                             (dialog.filter_check->isChecked() ? QStringLiteral("filter")
                                                               : QStringLiteral("-"));
            // Read inside the callback, because the comparison with the box's parent needs the
            // dialog to be alive. Other boxes, such as the delete question, are passed over.
            for (const MessageBox::Shown& box : MessageBox::takeShown()) {
                if (box.icon != QMessageBox::Critical)
                    continue;
                errors << box.text;
                QCOMPARE(box.title, QStringLiteral("エラー"));
                QCOMPARE(box.parent.data(), &dialog); // over the dialog
            }
            // Put back before the dialog closes, so that the window and the queries below find the
            // table again.
            window->db->conn().exec(
                QStringLiteral("ALTER TABLE gone RENAME TO %1").arg(table).toStdString());
            dialog.reject();
        });
        window->show_header_management();
        QVERIFY(steps.opened());
        // One error and no second. Its last word is the missing table, so the text also proves
        // which table the refresh went to.
        QCOMPARE(errors,
                 QStringList{QStringLiteral("ヘッダーは保存しましたが、一覧を更新できませんでした:"
                                            "\nno such table: ") +
                             table});

        const QStringList catalogue =
            rows(window->db->conn(), QStringLiteral("SELECT name, is_visible, use_in_filter FROM "
                                                    "table_headers ORDER BY display_order, id"));
        // Each action needs its own check: after a delete the name must be absent, after a reorder
        // the header must come first, and otherwise its row must be somewhere in the catalogue
        // with the new name or flag.
        if (action == QLatin1String("delete"))
            QVERIFY(!catalogue.join(QString()).contains(kInUse));
        else if (action == QLatin1String("reorder"))
            QCOMPARE(catalogue.first(), stored);
        else
            QVERIFY2(catalogue.contains(stored), qPrintable(catalogue.join(QLatin1Char(' '))));
        // The dialog shows the saved change, not the failed action.
        QCOMPARE(form_after, form);

        // The window follows again once the store can be read.
        StdoutCapture quiet;
        // The earlier failure must leave nothing broken: a further update runs without a box, and
        // the columns match the visible headers in stored order.
        window->on_headers_updated();
        QVERIFY(MessageBox::takeShown().empty());
        QCOMPARE(
            column_labels(*cover_table(*window)),
            rows(window->db->conn(), QStringLiteral("SELECT name FROM table_headers WHERE "
                                                    "is_visible = 1 ORDER BY display_order, id")));
    }

    void statisticsSelectionFromTheContextMenu() {
        auto window = quiet_window();
        add_cover_with(*window, {{kName, QStringLiteral("A")},
                                 {QStringLiteral("使用中"), QStringLiteral("2")},
                                 {QStringLiteral("保管中 新品"), QStringLiteral("5")}});
        quiet_reload(*window);
        // Every label of the row offers the action in its context menu.
        QLabel* total = window->stats_labels.find(QStringLiteral("total_info"));
        // With this policy Qt builds the context menu from the label's own actions, so adding the
        // window's one action to a label is enough to offer it there.
        QCOMPARE(total->contextMenuPolicy(), Qt::ActionsContextMenu);
        QCOMPARE(total->actions(), QList<QAction*>{window->stats_settings_action});
        QCOMPARE(window->stats_settings_action->text(), QStringLiteral("統計情報の設定..."));
        QLabel* first = window->stats_labels.find(QStringLiteral("dynamic_0"));
        QCOMPARE(first->actions(), QList<QAction*>{window->stats_settings_action});

        WhenOpened<StatsSettingsDialog> choose([](StatsSettingsDialog& dialog) {
            // Clears the selection first, so that what is saved does not depend on which headers
            // were chosen before. One header is left: 保管中 新品, with the value 5.
            dialog.deselect_all();
            dialog.header_list->item(1)->setCheckState(Qt::Checked); // 保管中 新品
            button_with_text(&dialog, QStringLiteral("保存"))->click();
        });
        StdoutCapture capture;
        window->stats_settings_action->trigger();
        QVERIFY(choose.opened());
        // Saving refreshes the statistics once, where a header change took two passes: the table
        // is not loaded again.
        QCOMPARE(integrity_runs(capture.lines()), 1);
        QCOMPARE(visible_stats_texts(*window), (QStringList{QStringLiteral("総カバー情報数: 1"),
                                                            QStringLiteral("保管中 新品: 5")}));

        // Cancelling writes and refreshes nothing.
        WhenOpened<StatsSettingsDialog> cancel([](StatsSettingsDialog& dialog) {
            // Changes every choice before cancelling, so that a selection stored by mistake would
            // make a visible difference.
            dialog.select_all();
            button_with_text(&dialog, QStringLiteral("キャンセル"))->click();
        });
        StdoutCapture cancelled;
        window->show_stats_settings();
        QVERIFY(cancel.opened());
        QCOMPARE(integrity_runs(cancelled.lines()), 0);
        // Refreshes by hand, since cancelling does not. Had the selection been written, the line
        // would now grow; it keeps two texts, the total and the one chosen header.
        window->update_statistics();
        QCOMPARE(visible_stats_texts(*window).size(), 2);
    }

private:
    // Gives each case its own directory and so its own database; init() and cleanup() open and
    // close it.
    PerCaseWorkingDir m_dir;
};

QTEST_MAIN(TestHeaderCommands)
#include "test_header_commands.moc"
