// The main window following the header management dialog and the statistics selection dialog:
// columns, filter choices, the table and the statistics line after every change.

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

int integrity_runs(const QStringList& out) {
    return static_cast<int>(std::count_if(out.begin(), out.end(), [](const QString& line) {
        return line.startsWith(QStringLiteral("データベース情報: "));
    }));
}

QStringList filter_choices(const MainWindow& window) {
    QStringList choices;
    for (int i = 0; i < window.filter_combo->count(); ++i)
        choices << window.filter_combo->itemText(i);
    return choices;
}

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

int row_of(const HeaderManagementDialog& dialog, const QString& name) {
    for (int row = 0; row < dialog.header_list->count(); ++row)
        if (dialog.header_list->item(row)->text() == name)
            return row;
    return -1;
}

} // namespace

class TestHeaderCommands : public QObject {
    Q_OBJECT
private slots:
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
            const auto step = [&](const std::function<void()>& action) {
                StdoutCapture capture;
                action();
                runs << QString::number(integrity_runs(capture.lines()));
            };
            step([&] {
                dialog.start_new_header();
                dialog.name_input->setText(QStringLiteral("  重さ  "));
                dialog.type_combo->setCurrentIndex(1);
                dialog.create_header();
            });
            QCOMPARE(column_labels(*w.table), defaults_with({QStringLiteral("重さ")}));
            QCOMPARE(w.table->rowCount(), 1);

            dialog.header_list->setCurrentRow(row_of(dialog, QStringLiteral("重さ")));
            step([&] { dialog.stats_check->click(); });
            QVERIFY(visible_stats_texts(w).contains(QStringLiteral("重さ: 0")));
            step([&] { dialog.filter_check->click(); });
            QCOMPARE(filter_choices(w),
                     (QStringList{QStringLiteral("すべて"), QStringLiteral("重さ")}));

            // Moved before 作者名.
            step([&] { dialog.on_item_moved(dialog.header_list->currentItem(), 6, 1); });
            QCOMPARE(column_labels(*w.table).mid(0, 3),
                     (QStringList{kName, QStringLiteral("重さ"), kAuthor}));
            QCOMPARE(cell(*w.table, 0, 2), QStringLiteral("x"));

            step([&] {
                dialog.name_input->setText(QStringLiteral("重量"));
                dialog.update_header();
            });
            QCOMPARE(column_labels(*w.table).at(1), QStringLiteral("重量"));
            QCOMPARE(filter_choices(w),
                     (QStringList{QStringLiteral("すべて"), QStringLiteral("重量")}));
            QVERIFY(visible_stats_texts(w).contains(QStringLiteral("重量: 0")));

            step([&] { dialog.visibility_check->click(); });
            QCOMPARE(column_labels(*w.table), defaults_with({}));
            QCOMPARE(filter_choices(w),
                     (QStringList{QStringLiteral("すべて"), QStringLiteral("重量")}));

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
        QVERIFY(std::none_of(shown.begin(), shown.end(), [](const MessageBox::Shown& box) {
            return box.icon == QMessageBox::Critical;
        }));
    }

    void failingRebuildShowsTheActionsFailure() {
        auto window = quiet_window();
        WhenOpened<HeaderManagementDialog> steps([&](HeaderManagementDialog& dialog) {
            window->db->conn().exec("ALTER TABLE covers RENAME TO gone");
            dialog.start_new_header();
            dialog.name_input->setText(QStringLiteral("重さ"));
            StdoutCapture quiet;
            dialog.create_header();
            window->db->conn().exec("ALTER TABLE gone RENAME TO covers");
            dialog.reject();
        });
        window->show_header_management();
        QVERIFY(steps.opened());
        const auto shown = MessageBox::takeShown();
        QVERIFY(!shown.empty());
        QCOMPARE(shown.back().title, QStringLiteral("エラー"));
        QVERIFY2(shown.back().text.startsWith(QStringLiteral("ヘッダーの作成に失敗しました:\n")),
                 qPrintable(shown.back().text));
        // The header was written before the rebuild failed; the window works on.
        QVERIFY(header_id(*window, QStringLiteral("重さ")) > 0);
        quiet_reload(*window);
        QCOMPARE(window->table->rowCount(), 0);
    }

    void statisticsSelectionFromTheContextMenu() {
        auto window = quiet_window();
        add_cover_with(*window, {{kName, QStringLiteral("A")},
                                 {QStringLiteral("使用中"), QStringLiteral("2")},
                                 {QStringLiteral("保管中 新品"), QStringLiteral("5")}});
        quiet_reload(*window);
        // Every label of the row offers the action in its context menu.
        QLabel* total = window->stats_labels.find(QStringLiteral("total_info"));
        QCOMPARE(total->contextMenuPolicy(), Qt::ActionsContextMenu);
        QCOMPARE(total->actions(), QList<QAction*>{window->stats_settings_action});
        QCOMPARE(window->stats_settings_action->text(), QStringLiteral("統計情報の設定..."));
        QLabel* first = window->stats_labels.find(QStringLiteral("dynamic_0"));
        QCOMPARE(first->actions(), QList<QAction*>{window->stats_settings_action});

        WhenOpened<StatsSettingsDialog> choose([](StatsSettingsDialog& dialog) {
            dialog.deselect_all();
            dialog.header_list->item(1)->setCheckState(Qt::Checked); // 保管中 新品
            button_with_text(&dialog, QStringLiteral("保存"))->click();
        });
        StdoutCapture capture;
        window->stats_settings_action->trigger();
        QVERIFY(choose.opened());
        QCOMPARE(integrity_runs(capture.lines()), 1);
        QCOMPARE(visible_stats_texts(*window), (QStringList{QStringLiteral("総カバー情報数: 1"),
                                                            QStringLiteral("保管中 新品: 5")}));

        // Cancelling writes and refreshes nothing.
        WhenOpened<StatsSettingsDialog> cancel([](StatsSettingsDialog& dialog) {
            dialog.select_all();
            button_with_text(&dialog, QStringLiteral("キャンセル"))->click();
        });
        StdoutCapture cancelled;
        window->show_stats_settings();
        QVERIFY(cancel.opened());
        QCOMPARE(integrity_runs(cancelled.lines()), 0);
        window->update_statistics();
        QCOMPARE(visible_stats_texts(*window).size(), 2);
    }

private:
    PerCaseWorkingDir m_dir;
};

QTEST_MAIN(TestHeaderCommands)
#include "test_header_commands.moc"
