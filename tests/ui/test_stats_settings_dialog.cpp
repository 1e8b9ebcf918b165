// The statistics selection dialog.

#include "dialog_support.h"
#include "sql_support.h"
#include "test_support.h"

#include "modules/database.h"
#include "modules/dynamic_headers.h"
#include "ui/message_box.h"
#include "ui/stats_settings_dialog.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include <memory>

namespace {

// The store as the main window makes it, read back as the tests need it.
struct StatsStore : Store {
    // "name|show_in_stats" of every number header, in header order.
    QStringList stats_flags() {
        // Visibility is not filtered on, so hidden headers are listed too. The id settles the
        // order of headers that share a display_order.
        return rows(conn(), QStringLiteral("SELECT name, show_in_stats FROM table_headers "
                                           "WHERE field_type = 'number' "
                                           "ORDER BY display_order, id"));
    }
};

// "name|checked" of every entry, in list order.
QStringList entries(const StatsSettingsDialog& dialog) {
    QStringList result;
    for (int row = 0; row < dialog.header_list->count(); ++row) {
        const QListWidgetItem* item = dialog.header_list->item(row);
        // The comparison is written as 1 or 0, the same form as the stored flag, so expected lists
        // for the dialog and for the database read alike.
        result << QStringLiteral("%1|%2").arg(item->text()).arg(item->checkState() == Qt::Checked);
    }
    return result;
}

// Gives the first entry with this text, or null. The list keeps ownership, so the pointer is good
// for as long as the dialog and its entry exist.
QListWidgetItem* entry(const StatsSettingsDialog& dialog, const QString& name) {
    for (int row = 0; row < dialog.header_list->count(); ++row)
        if (dialog.header_list->item(row)->text() == name)
            return dialog.header_list->item(row);
    return nullptr;
}

} // namespace

// The cases work on the check marks and then compare them with the table. Marks are the dialog's
// own state until the save button writes them, which is why snapshots of the database are taken
// around the other buttons.
class TestStatsSettingsDialog : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_dir.begin();
        // Message boxes are recorded for takeShown instead of waiting for a user, so the failure
        // case can click save and carry on.
        MessageBox::setAnsweringMode(true);
        m_store = std::make_unique<StatsStore>();
    }
    void cleanup() {
        // Undoes init in reverse: the store goes before the working directory it was created under
        // is ended.
        m_store.reset();
        MessageBox::setAnsweringMode(false);
        m_dir.end();
    }

    void lists_every_number_header_as_a_checkable_entry() {
        m_store->hm.update_header_visibility(m_store->id_of(text("使用中")), false);
        // A number header added later starts with its flag off, while the three that the store
        // begins with have it on. The expected list therefore ends in 0 for this one alone.
        const int64_t price = m_store->hm.add_header(text("価格"), HeaderType::NUMBER);
        m_store->hm.add_header(text("備考"), HeaderType::TEXT);
        StatsSettingsDialog dialog(m_store->hm);

        QCOMPARE(dialog.windowTitle(), text("統計情報の設定"));
        QCOMPARE(dialog.minimumWidth(), 400);
        QCOMPARE(dialog.header_list->selectionMode(), QAbstractItemView::NoSelection);
        const auto labels = dialog.findChildren<QLabel*>();
        QCOMPARE(labels.size(), qsizetype(1));
        QCOMPARE(labels.first()->text(), text("統計情報に表示する数値項目を選択してください："));
        QVERIFY(labels.first()->wordWrap());
        for (const char* label : {"全て選択", "全て解除", "保存", "キャンセル"})
            QVERIFY2(button_with_text(&dialog, text(label)) != nullptr, label);

        // The hidden one included; text headers left out.
        QCOMPARE(entries(dialog), (QStringList{text("使用中|1"), text("保管中 新品|1"),
                                               text("保管中 開封済み|1"), text("価格|0")}));
        for (int row = 0; row < dialog.header_list->count(); ++row)
            QVERIFY(dialog.header_list->item(row)->flags().testFlag(Qt::ItemIsUserCheckable));
        // An entry carries its header's id beside the name, which ties the row to the header
        // without relying on its text.
        QCOMPARE(entry(dialog, text("価格"))->data(Qt::UserRole).toLongLong(), price);
        QCOMPARE(entry(dialog, text("使用中"))->data(Qt::UserRole).toLongLong(),
                 m_store->id_of(text("使用中")));
    }

    void select_and_deselect_all_write_nothing_data() {
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("checked");
        QTest::newRow("select all") << text("全て選択") << 1;
        QTest::newRow("deselect all") << text("全て解除") << 0;
    }

    void select_and_deselect_all_write_nothing() {
        QFETCH(QString, label);
        QFETCH(int, checked);
        m_store->hm.add_header(text("価格"), HeaderType::NUMBER);
        // With this flag off, the new header off and the other two on, the marks start out mixed,
        // so either button has something to change.
        m_store->hm.update_stats_display(m_store->id_of(text("使用中")), false);
        StatsSettingsDialog dialog(m_store->hm);
        // Taken after the dialog is built, so the comparison covers the click and nothing before
        // it.
        const QStringList before = snapshot(m_store->conn());

        button_with_text(&dialog, label)->click();

        for (const QString& line : entries(dialog))
            QVERIFY2(line.endsWith(QStringLiteral("|%1").arg(checked)), qPrintable(line));
        QCOMPARE(snapshot(m_store->conn()), before);
    }

    void save_writes_every_entry_and_accepts() {
        m_store->hm.add_header(text("価格"), HeaderType::NUMBER);
        // Records each write of the flag, changed or not.
        m_store->conn().exec("CREATE TABLE writes (name TEXT)");
        // SQLite fires this trigger whenever the column is named in the update, even if the value
        // stays the same. The two entries left at 1 are therefore logged as well.
        m_store->conn().exec("CREATE TRIGGER log_write AFTER UPDATE OF show_in_stats ON "
                             "table_headers BEGIN INSERT INTO writes VALUES (NEW.name); END");
        StatsSettingsDialog dialog(m_store->hm);
        // One mark is cleared and one is set, so the save has to carry changes in both directions.
        entry(dialog, text("使用中"))->setCheckState(Qt::Unchecked);
        entry(dialog, text("価格"))->setCheckState(Qt::Checked);

        button_with_text(&dialog, text("保存"))->click();

        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(MessageBox::takeShown().empty());
        QCOMPARE(m_store->stats_flags(), (QStringList{text("使用中|0"), text("保管中 新品|1"),
                                                      text("保管中 開封済み|1"), text("価格|1")}));
        // Rows are read in the order they were inserted, so this also fixes that the entries are
        // written once each and in list order.
        QCOMPARE(rows(m_store->conn(), QStringLiteral("SELECT name FROM writes ORDER BY rowid")),
                 (QStringList{text("使用中"), text("保管中 新品"), text("保管中 開封済み"),
                              text("価格")}));
    }

    void cancel_writes_nothing() {
        StatsSettingsDialog dialog(m_store->hm);
        const QStringList before = snapshot(m_store->conn());

        // Clears the marks first, so that there is a pending change for the cancel to drop.
        button_with_text(&dialog, text("全て解除"))->click();
        button_with_text(&dialog, text("キャンセル"))->click();

        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(snapshot(m_store->conn()), before);
    }

    void without_number_headers_save_writes_nothing_and_accepts() {
        // Removes the number headers that a new store starts with, which leaves the dialog's list
        // empty.
        for (const char* name : {"使用中", "保管中 新品", "保管中 開封済み"})
            m_store->hm.delete_header(m_store->id_of(text(name)));
        StatsSettingsDialog dialog(m_store->hm);
        QCOMPARE(dialog.header_list->count(), 0);
        const QStringList before = snapshot(m_store->conn());

        // Saving an empty list has nothing to write but still closes the dialog as accepted.
        button_with_text(&dialog, text("保存"))->click();

        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(snapshot(m_store->conn()), before);
    }

    void save_failure_is_shown_and_the_dialog_stays_open() {
        // The second of three entries is refused, so there is one before it and one after it to
        // show where the save stops.
        const int64_t refused = m_store->id_of(text("保管中 新品"));
        // ABORT undoes the failing statement and leaves earlier completed ones alone. Its text,
        // refused, is what the message box shows after the colon.
        m_store->conn().exec(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON table_headers "
                                            "WHEN NEW.id = %1 BEGIN SELECT RAISE(ABORT, "
                                            "'refused'); END")
                                 .arg(refused)
                                 .toStdString());
        StatsSettingsDialog dialog(m_store->hm);
        // Shown first because the case later checks that the dialog is still visible.
        dialog.show();
        button_with_text(&dialog, text("全て解除"))->click();

        button_with_text(&dialog, text("保存"))->click();

        const auto shown = MessageBox::takeShown();
        // One box, with the third flag still at 1 below, shows that the save stops at the first
        // failure.
        QCOMPARE(shown.size(), size_t(1));
        QCOMPARE(shown[0].icon, QMessageBox::Critical);
        QCOMPARE(shown[0].title, text("エラー"));
        QCOMPARE(shown[0].text, text("設定の保存に失敗しました: refused"));
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected)); // not accepted
        // The entry written before the failing one keeps its new flag.
        QCOMPARE(m_store->stats_flags(),
                 (QStringList{text("使用中|0"), text("保管中 新品|1"), text("保管中 開封済み|1")}));
        // The marks keep the user's choice and now differ from the table: all three are 0 here,
        // while just the first is 0 there.
        QCOMPARE(entries(dialog),
                 (QStringList{text("使用中|0"), text("保管中 新品|0"), text("保管中 開封済み|0")}));
    }

private:
    PerCaseWorkingDir m_dir;
    // Held by pointer so that a new store can be made for each case, after the working directory
    // has begun.
    std::unique_ptr<StatsStore> m_store;
};

QTEST_MAIN(TestStatsSettingsDialog)
#include "test_stats_settings_dialog.moc"
