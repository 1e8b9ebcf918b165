// Every flow of the main window with the keyboard alone: where Tab goes, adding, editing and
// deleting covers, search and filter, the statistics choice, the settings window with the change
// history and a backup. Each step is a key press; each asserts where the keys are and what the
// store holds.

#include "keyboard_support.h"
#include "sql_support.h"
#include "table_support.h"
#include "test_support.h"
#include "window_support.h"

#include "ui/custom_titlebar.h"
#include "ui/file_dialog.h"
#include "ui/message_box.h"
#include "ui/settings_dialog.h"
#include "ui/statistics_row.h"
#include "ui/stats_settings_dialog.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>

namespace {

const QString kName = QStringLiteral("カバー名");
const QString kAuthor = QStringLiteral("作者名");
const QString kInUse = QStringLiteral("使用中");

// The stored value of one header for the cover named name.
QString stored_value(MainWindow& window, const QString& name, const QString& header) {
    const QStringList found =
        rows(window.db->conn(),
             QStringLiteral("SELECT v.value FROM cover_fields v JOIN cover_fields n ON "
                            "n.cover_id = v.cover_id WHERE n.header_id = %1 AND n.value = '%2' AND "
                            "v.header_id = %3")
                 .arg(header_id(window, kName))
                 .arg(name)
                 .arg(header_id(window, header)));
    return found.value(0);
}

QStringList stored_names(MainWindow& window) {
    return rows(window.db->conn(),
                QStringLiteral("SELECT v.value FROM covers c JOIN cover_fields v ON v.cover_id = "
                               "c.id AND v.header_id = %1 ORDER BY c.display_order, c.id")
                    .arg(header_id(window, kName)));
}

bool is_settings(QWidget* widget) {
    return is_a<SettingsDialog>(widget);
}

bool is_history(QWidget* widget) {
    return widget->accessibleName() == QStringLiteral("更新履歴");
}

} // namespace

class TestKeyboardFlows : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        MessageBox::setAnsweringMode(true);
        FileDialog::setAnsweringMode(true);
    }
    void init() {
        m_dir.begin();
        MessageBox::takeShown();
        FileDialog::takeAsked();
        m_window = window_with_covers(
            {QStringLiteral("Aurora"), QStringLiteral("Borealis"), QStringLiteral("Cygnus")});
        show_active(*m_window);
    }
    void cleanup() {
        m_window.reset();
        MessageBox::setAnsweringMode(true);
        m_dir.end();
    }

    // The window opens with the keys in the search box; Tab visits every control once and
    // leaves the table; entering the table selects a row, so editing and deleting come next.
    void tabOrderWithoutTraps() {
        QCOMPARE(focus(), search_box(*m_window));
        QVERIFY(selected_rows(*cover_table(*m_window)).isEmpty());

        const QList<QWidget*> forward{
            filter_box(*m_window),
            // The view buttons are one stop, the checked one; the arrow keys choose between them.
            button_with_text(m_window.get(), QStringLiteral("一覧")),
            button_with_text(m_window.get(), QStringLiteral("カバーを追加")),
            button_with_text(m_window.get(), QStringLiteral("ヘッダー管理")),
            cover_table(*m_window), statistics_row_of(*m_window),
            title_bar_of(*m_window)->settings_btn, title_bar_of(*m_window)->minimize_btn,
            title_bar_of(*m_window)->close_btn, search_box(*m_window)};
        for (QWidget* expected : forward) {
            press(Qt::Key_Tab);
            QCOMPARE(focus(), expected);
            if (expected == cover_table(*m_window)) {
                QCOMPARE(selected_rows(*cover_table(*m_window)), QList<int>{0});
                QVERIFY(edit_button(*m_window)->isEnabled() &&
                        delete_button(*m_window)->isEnabled());
            }
        }

        // Back from the search box to the table, then to the commands before it, which the
        // selection has enabled.
        for (int i = 0; i < 5; ++i)
            press(Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(focus(), cover_table(*m_window));
        press(Qt::Key_Down);
        QCOMPARE(selected_rows(*cover_table(*m_window)), QList<int>{1});
        press(Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(focused_button_text(), QStringLiteral("ヘッダー管理"));
        press(Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(focus(), delete_button(*m_window));
        press(Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(focus(), edit_button(*m_window));
    }

    // Entering the table selects the current row, or the first row shown when that one is
    // hidden by a search.
    void enteringTheTableSelectsAShownRow() {
        press(Qt::Key_F, Qt::ControlModifier);
        type_keys(QStringLiteral("yg"));
        QVERIFY(cover_table(*m_window)->isRowHidden(0));
        QVERIFY(tab_to_widget(cover_table(*m_window)));
        QCOMPARE(selected_rows(*cover_table(*m_window)), QList<int>{2});
        QCOMPARE(cell(*cover_table(*m_window), 2, 0), QStringLiteral("Cygnus"));
    }

    void addByKeys() {
        bool checked = false;
        WhenActive editor(is_a<DynamicCoverDialog>, [&](QWidget& dialog) {
            auto& cover = static_cast<DynamicCoverDialog&>(dialog);
            // The keys start in the first input, not on the scroll area.
            QCOMPARE(focus(), input_named(cover, kName));
            type_keys(QStringLiteral("Draco"));
            press(Qt::Key_Tab);
            QCOMPARE(focus(), input_named(cover, kAuthor));
            commit_text(QStringLiteral("加藤"));
            press(Qt::Key_Return); // saves, as "保存"
            checked = true;
        });
        press(Qt::Key_N, Qt::ControlModifier);
        QVERIFY(editor.ran() && checked);
        QCOMPARE(stored_names(*m_window).last(), QStringLiteral("Draco"));
        QCOMPARE(stored_value(*m_window, QStringLiteral("Draco"), kAuthor), QStringLiteral("加藤"));
        QCOMPARE(cell(*cover_table(*m_window), 3, 0), QStringLiteral("Draco"));
        // Back where the command was given.
        QCOMPARE(keys_on_return(*m_window), search_box(*m_window));
    }

    void editByKeys() {
        QVERIFY(tab_to_widget(cover_table(*m_window)));
        press(Qt::Key_Down);
        WhenActive editor(is_a<DynamicCoverDialog>, [&](QWidget& dialog) {
            QCOMPARE(focus(), input_named(static_cast<DynamicCoverDialog&>(dialog), kName));
            press(Qt::Key_A, Qt::ControlModifier);
            type_keys(QStringLiteral("Boreas"));
            press(Qt::Key_Return);
        });
        press(Qt::Key_Return);
        QVERIFY(editor.ran());
        QCOMPARE(stored_names(*m_window),
                 (QStringList{QStringLiteral("Aurora"), QStringLiteral("Boreas"),
                              QStringLiteral("Cygnus")}));
        QCOMPARE(keys_on_return(*m_window), cover_table(*m_window));
        QCOMPARE(selected_rows(*cover_table(*m_window)), QList<int>{1});
    }

    // The real question: No has the keys first, so Return keeps the cover; Yes deletes it and
    // the keys go on in the table, on the cover that took its place.
    void deleteByKeys() {
        MessageBox::setAnsweringMode(false);
        QVERIFY(tab_to_widget(cover_table(*m_window)));
        press(Qt::Key_Down);

        bool keys_on_no = false;
        WhenActive keep(is_a<QMessageBox>, [&](QWidget& box) {
            keys_on_no = focus() == static_cast<QMessageBox&>(box).button(QMessageBox::No);
            press(Qt::Key_Return);
        });
        press(Qt::Key_Delete);
        QVERIFY(keep.ran());
        QVERIFY(keys_on_no);
        QCOMPARE(stored_names(*m_window).size(), 3);
        QCOMPARE(keys_on_return(*m_window), cover_table(*m_window));

        WhenActive confirm(is_a<QMessageBox>, [&](QWidget& box) {
            auto& question = static_cast<QMessageBox&>(box);
            QCOMPARE(focus(), question.button(QMessageBox::No));
            press(Qt::Key_Tab, Qt::ShiftModifier);
            QCOMPARE(focus(), question.button(QMessageBox::Yes));
            press(Qt::Key_Space);
        });
        press(Qt::Key_Delete);
        QVERIFY(confirm.ran());
        QCOMPARE(stored_names(*m_window),
                 (QStringList{QStringLiteral("Aurora"), QStringLiteral("Cygnus")}));
        QCOMPARE(keys_on_return(*m_window), cover_table(*m_window));
        QCOMPARE(selected_rows(*cover_table(*m_window)), QList<int>{1});
        QCOMPARE(cover_table(*m_window)->currentIndex().row(), 1);
    }

    void searchAndFilterByKeys() {
        m_window->header_manager->update_filter_usage(header_id(*m_window, kInUse), true);
        m_window->header_manager->set_field_value(2, header_id(*m_window, kInUse),
                                                  QStringLiteral("1"));
        {
            StdoutCapture quiet;
            m_window->on_headers_updated();
        }

        press(Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(focus(), search_box(*m_window));
        type_keys(QStringLiteral("or"));
        QCOMPARE(m_window->shown_count_label->text(), QStringLiteral("表示中: 2 / 3件"));
        QVERIFY(cover_table(*m_window)->isRowHidden(2));
        press(Qt::Key_Escape);
        QCOMPARE(search_box(*m_window)->text(), QString());
        QVERIFY(!cover_table(*m_window)->isRowHidden(2));

        press(Qt::Key_Tab);
        QCOMPARE(focus(), filter_box(*m_window));
        press(Qt::Key_Down);
        QCOMPARE(filter_box(*m_window)->currentText(), kInUse);
        QCOMPARE(m_window->shown_count_label->text(), QStringLiteral("表示中: 1 / 3件"));
        QVERIFY(!cover_table(*m_window)->isRowHidden(1));
        QCOMPARE(focus(), filter_box(*m_window));
        press(Qt::Key_Up);
        QCOMPARE(filter_box(*m_window)->currentText(), QStringLiteral("すべて"));
        QVERIFY(m_window->shown_count_label->isHidden());
    }

    // The statistics row: reached by Tab, its menu by Shift+F10 with its entry highlighted;
    // the dialog's list by arrows and Space, saved with Return.
    void statisticsChoiceFromTheStatisticsRow() {
        QVERIFY(tab_to_widget(statistics_row_of(*m_window)));
        WhenMenuOpen menu([](QMenu& open) {
            QCOMPARE(open.activeAction()->text(), QStringLiteral("統計情報の設定..."));
            press(Qt::Key_Return);
        });
        WhenActive dialog(is_a<StatsSettingsDialog>, [&](QWidget& stats) {
            auto* list = static_cast<StatsSettingsDialog&>(stats).header_list;
            QCOMPARE(focus(), list);
            QCOMPARE(list->currentRow(), 0); // 使用中
            press(Qt::Key_Space);
            press(Qt::Key_Tab);
            QCOMPARE(focused_button_text(), QStringLiteral("全て選択")); // no trap in the list
            press(Qt::Key_Tab, Qt::ShiftModifier);
            press(Qt::Key_Return);
        });
        press(Qt::Key_F10, Qt::ShiftModifier);
        QVERIFY(menu.ran() && dialog.ran());
        QCOMPARE(rows(m_window->db->conn(), QStringLiteral("SELECT name FROM table_headers "
                                                           "WHERE show_in_stats = 1")),
                 (QStringList{QStringLiteral("保管中 新品"), QStringLiteral("保管中 開封済み")}));
        QVERIFY(!visible_stats_texts(*m_window).join(QString()).contains(kInUse));
        QCOMPARE(keys_on_return(*m_window), statistics_row_of(*m_window));
    }

    // The table's own menu offers the statistics choice too, below the moves; Escape in the
    // dialog changes nothing and the keys return to the table.
    void statisticsChoiceFromTheTableMenu() {
        QVERIFY(tab_to_widget(cover_table(*m_window)));
        const QStringList before = snapshot(m_window->db->conn());
        WhenMenuOpen menu([](QMenu& open) {
            QCOMPARE(open.activeAction()->text(), QStringLiteral("下へ移動"));
            press(Qt::Key_Up); // round to the last entry
            QCOMPARE(open.activeAction()->text(), QStringLiteral("統計情報の設定..."));
            press(Qt::Key_Return);
        });
        WhenActive dialog(is_a<StatsSettingsDialog>, [](QWidget&) {
            press(Qt::Key_Space);
            press(Qt::Key_Escape);
        });
        press(Qt::Key_F10, Qt::ShiftModifier);
        QVERIFY(menu.ran() && dialog.ran());
        QCOMPARE(snapshot(m_window->db->conn()), before);
        QCOMPARE(keys_on_return(*m_window), cover_table(*m_window));
    }

    // The gear, the categories, the change history and back, all by keys.
    void settingsAndHistoryByKeys() {
        press(Qt::Key_Tab, Qt::ShiftModifier);
        press(Qt::Key_Tab, Qt::ShiftModifier);
        press(Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(focus(), title_bar_of(*m_window)->settings_btn);
        bool history_read = false;
        WhenActive settings(is_settings, [&](QWidget& window) {
            auto& dialog = static_cast<SettingsDialog&>(window);
            QCOMPARE(focus(), dialog.category_list);
            QCOMPARE(dialog.category_list->currentRow(), 0);
            press(Qt::Key_Tab);
            QCOMPARE(focused_button_text(), QStringLiteral("更新履歴を確認する"));
            WhenActive history(is_history, [&](QWidget& log) {
                auto* text = log.findChild<QTextEdit*>();
                QCOMPARE(focus(), text);
                press(Qt::Key_Down); // the caret walks the lines
                QCOMPARE(text->textCursor().blockNumber(), 1);
                press(Qt::Key_Tab);
                QCOMPARE(focused_button_text(), QStringLiteral("閉じる"));
                press(Qt::Key_Space);
                history_read = true;
            });
            press(Qt::Key_Space);
            QVERIFY(history.ran());
            QCOMPARE(keys_on_return(dialog),
                     button_with_text(&dialog, QStringLiteral("更新履歴を確認する")));
            // Return on the page runs nothing the keys are not on.
            press(Qt::Key_Tab, Qt::ShiftModifier);
            QCOMPARE(focus(), dialog.category_list);
            press(Qt::Key_Return);
            QVERIFY(dialog.isVisible());
            press(Qt::Key_Escape);
        });
        press(Qt::Key_Space);
        QVERIFY(settings.ran() && history_read);
        QCOMPARE(keys_on_return(*m_window), title_bar_of(*m_window)->settings_btn);
    }

    void backupByKeys() {
        const QString backup = m_dir.filePath(QStringLiteral("keys.zip"));
        FileDialog::setNextFileName(backup);
        title_bar_of(*m_window)->settings_btn->setFocus(Qt::TabFocusReason);
        WhenActive settings(is_settings, [&](QWidget&) {
            press(Qt::Key_Down); // the データ page
            QVERIFY(tab_to_button(QStringLiteral("バックアップを作成...")));
            press(Qt::Key_Space);
            press(Qt::Key_Escape);
        });
        press(Qt::Key_Space);
        QVERIFY(settings.ran());
        QVERIFY(QFileInfo(backup).isFile());
        const auto shown = MessageBox::takeShown();
        QCOMPARE(shown.size(), size_t(1));
        QCOMPARE(shown[0].title, QStringLiteral("完了"));
        QCOMPARE(keys_on_return(*m_window), title_bar_of(*m_window)->settings_btn);
    }

private:
    PerCaseWorkingDir m_dir;
    std::unique_ptr<MainWindow> m_window;
};

QTEST_MAIN(TestKeyboardFlows)
#include "test_keyboard_flows.moc"
