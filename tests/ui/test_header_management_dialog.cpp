// The header management dialog: its form, list and commands.

#include "dialog_support.h"
#include "sql_support.h"
#include "test_support.h"

#include "modules/database.h"
#include "modules/dynamic_headers.h"
#include "ui/custom_widgets.h"
#include "ui/header_management_dialog.h"
#include "ui/message_box.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>

#include <memory>

namespace {

// The store as the main window makes it, read back as the tests need it.
struct DialogStore : Store {
    // name|field_type|is_visible|show_in_stats|use_in_filter of one header.
    QString row_of(int64_t id) {
        // The columns come back as one line joined with bars, so a test compares a whole header
        // with one string such as "色|text|1|0|0". An id with no row gives a null string, which the
        // check after a deletion relies on.
        const QStringList found =
            rows(conn(), QStringLiteral("SELECT name, field_type, is_visible, "
                                        "show_in_stats, use_in_filter FROM "
                                        "table_headers WHERE id = %1")
                             .arg(id));
        return found.isEmpty() ? QString() : found.first();
    }

    QStringList order() {
        // Sorting by id after display_order keeps the result the same from run to run when two
        // headers share an order value.
        return rows(conn(),
                    QStringLiteral("SELECT name FROM table_headers ORDER BY display_order, id"));
    }

    // Every later write to the header table fails with SQLite's message "refused".
    void refuse_header_writes() {
        // RAISE(ABORT) undoes the refused statement and makes its text the error message, which
        // the tests then look for in the message box. Reads still work, so the dialog can reload
        // its list after a refusal. The triggers stay for the rest of the test, so call this once
        // the headers the test needs are in place.
        conn().exec("CREATE TRIGGER refuse_update BEFORE UPDATE ON table_headers "
                    "BEGIN SELECT RAISE(ABORT, 'refused'); END");
        conn().exec("CREATE TRIGGER refuse_insert BEFORE INSERT ON table_headers "
                    "BEGIN SELECT RAISE(ABORT, 'refused'); END");
        conn().exec("CREATE TRIGGER refuse_delete BEFORE DELETE ON table_headers "
                    "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
};

// The headers of a new store in display order. The tests count on the rows: カバー名 is 0, 作者名 1, 生地
// 2, 使用中 3, 保管中 新品 4 and 保管中 開封済み 5. カバー名 and 生地 are system headers, and the others can be edited.
QStringList defaults() {
    return {text("カバー名"), text("作者名"),      text("生地"),
            text("使用中"),   text("保管中 新品"), text("保管中 開封済み")};
}

// Reads the texts of the widget and not the store, so comparing the result with
// DialogStore::order() shows whether the list and the table agree.
QStringList list_names(const HeaderManagementDialog& dialog) {
    QStringList names;
    for (int row = 0; row < dialog.header_list->count(); ++row)
        names << dialog.header_list->item(row)->text();
    return names;
}

// Gives -1 for a name the list does not show. With that, select() clears the current item and
// item_named() returns null, so a test must use a name that is listed.
int row_named(const HeaderManagementDialog& dialog, const QString& name) {
    return static_cast<int>(list_names(dialog).indexOf(name));
}

HeaderListItem* item_named(const HeaderManagementDialog& dialog, const QString& name) {
    return dynamic_cast<HeaderListItem*>(dialog.header_list->item(row_named(dialog, name)));
}

// Goes through the current row, as the arrow keys do. Selecting the row that is already current
// changes no current row, so the dialog is not told of a new one.
void select(HeaderManagementDialog& dialog, const QString& name) {
    dialog.header_list->setCurrentRow(row_named(dialog, name));
}

QString on_off(bool on) {
    return on ? QStringLiteral("on") : QStringLiteral("off");
}

QString checked(bool on) {
    return on ? QStringLiteral("checked") : QStringLiteral("unchecked");
}

QString button_state(const QPushButton* button) {
    // Asks isHidden() and not isVisible(), because most tests never show the dialog and every
    // child of an unshown window counts as not visible. isHidden() is true only for a button that
    // was hidden itself.
    return button->isHidden() ? QStringLiteral("hidden")
                              : QStringLiteral("shown ") + on_off(button->isEnabled());
}

// Everything the settings group shows, apart from the filter box, as one line.
QString form(const HeaderManagementDialog& d) {
    // Each arg() call with two values fills both places in one pass, so a header name that holds a
    // percent sign is not taken for a further place to fill.
    return QStringList{
        d.edit_group->title(),
        QStringLiteral("name '%1' %2").arg(d.name_input->text(), on_off(d.name_input->isEnabled())),
        QStringLiteral("type %1 %2")
            .arg(d.type_combo->currentText(), on_off(d.type_combo->isEnabled())),
        QStringLiteral("visible %1 %2")
            .arg(checked(d.visibility_check->isChecked()), on_off(d.visibility_check->isEnabled())),
        QStringLiteral("stats %1 %2")
            .arg(checked(d.stats_check->isChecked()), on_off(d.stats_check->isEnabled())),
        QStringLiteral("create ") + button_state(d.create_btn),
        QStringLiteral("update ") + button_state(d.update_btn),
        QStringLiteral("delete ") + button_state(d.delete_btn)}
        .join(QStringLiteral(" | "));
}

QString no_header_form() {
    // With no header current, the update and delete buttons stay in place but disabled, while the
    // create button is hidden. Only creation mode swaps the two sets.
    return text("ヘッダー設定 | name '' off | type テキスト off | visible unchecked off | stats "
                "unchecked off | create hidden | update shown off | delete shown off");
}

// Creation mode starts on テキスト, for which no statistics are kept.
QString creating_form() {
    return text("新規ヘッダーの作成 | name '' on | type テキスト on | visible checked on | stats "
                "unchecked off | create shown on | update hidden | delete hidden");
}

QString filter_box(const HeaderManagementDialog& d) {
    // Kept apart from form() because this box does not follow the rest: it stays enabled and keeps
    // its tick when no header is current.
    return checked(d.filter_check->isChecked()) + QLatin1Char(' ') +
           on_off(d.filter_check->isEnabled());
}

// The boxes shown since the last look, as "icon|title|text".
QStringList boxes() {
    QStringList result;
    // takeShown() empties the record, so each call reports only what came after the one before. A
    // second call right after the first gives an empty list, and a test that needs the buttons of
    // a box must call takeShown() itself.
    for (const MessageBox::Shown& shown : MessageBox::takeShown())
        result << QStringLiteral("%1|%2|%3").arg(shown.icon).arg(shown.title, shown.text);
    return result;
}

QString box(QMessageBox::Icon icon, const char* title, const QString& message) {
    // Must build the same "icon|title|text" form as boxes(), with the icon as its number, since
    // the two are compared as strings.
    return QStringLiteral("%1|%2|%3").arg(icon).arg(text(title), message);
}

QString done(const char* message) {
    return box(QMessageBox::Information, "完了", text(message));
}

// The message brings its own %1 for the error, because the dialog's texts do not all separate the
// two alike: most break the line before the error, and the filter message keeps it on the same
// line.
QString failure(const char* message, const QString& error) {
    return box(QMessageBox::Critical, "エラー", text(message).arg(error));
}

// The text the store gives for a name already taken. It quotes the name after trimming, whatever
// blanks were typed around it.
QString used_name_error(const char* name) {
    return text("同じ名前のヘッダーが既にあります: %1").arg(text(name));
}

QString saved_but_not_shown(const QString& error) {
    return failure("ヘッダーは保存しましたが、一覧を更新できませんでした:\n%1", error);
}

// Names that must be stored and shown exactly as typed.
QString awkward_name() {
    // Holds both kinds of quote, a percent sign, an underscore, a semicolon and an SQL comment
    // mark, so a name pasted into a statement or used as a pattern or a format would fail or come
    // back altered.
    return text("It's \"100%\"_a; DROP TABLE table_headers;--");
}

// A box in a state the store does not hold, set without the change being written.
void set_quietly(QCheckBox* box, bool checked) {
    // The blocker holds back the box's signals until the function returns. Without it the dialog
    // would take the change for a user's and write it to the store at once.
    const QSignalBlocker quiet(box);
    box->setChecked(checked);
}

// The list's own drag handling, as the drag loop would call it on a move and a drop.
struct DropAccess : SortableListWidget {
    // The handlers are protected, and C++ lets a derived class name them only through itself. The
    // member pointer made that way still has the type of the class that declares the handler, so
    // it can be called on any SortableListWidget, and the call is virtual as usual. The list does
    // not have to be a DropAccess.
    static void drop(SortableListWidget* list, QDropEvent* event) {
        (list->*(&DropAccess::dropEvent))(event);
    }
    static void move(SortableListWidget* list, QDragMoveEvent* event) {
        (list->*(&DropAccess::dragMoveEvent))(event);
    }
};

void drop_on(SortableListWidget* list, QDropEvent* event) {
    DropAccess::drop(list, event);
}

void drag_move_on(SortableListWidget* list, QDragMoveEvent* event) {
    DropAccess::move(list, event);
}

} // namespace

// Qt Test runs each private slot as a test and takes a slot ending in _data as the table of rows
// for the test of the same name. init() and cleanup() run around every row, so each row starts
// with a fresh store holding only the default headers, and no row sees what another one wrote.
class TestHeaderManagementDialog : public QObject {
    Q_OBJECT

private slots:
    void init() {
        // The directory is set up before the store is made, and cleanup() takes the two down in
        // the opposite order.
        m_dir.begin();
        // From here on message boxes are recorded and answered by the test, so a click that opens
        // one returns without a user. The mode is switched off again in cleanup().
        MessageBox::setAnsweringMode(true);
        m_store = std::make_unique<DialogStore>();
    }
    void cleanup() {
        m_store.reset();
        MessageBox::setAnsweringMode(false);
        m_dir.end();
    }

    // Opening and the list.

    void opens_with_every_header_in_order() {
        // Hidden before the dialog opens, to show that the flag affects the header's record but
        // does not keep the header out of this list.
        m_store->hm.update_header_visibility(m_store->id_of(text("作者名")), false);
        HeaderManagementDialog dialog(m_store->hm);

        QCOMPARE(dialog.windowTitle(), text("ヘッダー管理"));
        QCOMPARE(dialog.minimumSize(), QSize(600, 500));
        QVERIFY(!dialog.is_creating_new);
        QCOMPARE(list_names(dialog), defaults()); // the hidden one included
        // Nothing is current on opening, so the form starts in its empty state and the first
        // selection is always a change.
        QCOMPARE(dialog.header_list->currentRow(), -1);
        for (int row = 0; row < dialog.header_list->count(); ++row) {
            // The cast gives null for an item that is not a HeaderListItem, so it is checked
            // before the record is read.
            const auto* item = dynamic_cast<HeaderListItem*>(dialog.header_list->item(row));
            QVERIFY(item != nullptr);
            QCOMPARE(item->header.name, item->text());
            // Dragging is tied to the record: system headers cannot be picked up and are grey,
            // while the others can and have no brush of their own. Custom headers may still be
            // dropped above or between system headers, as the reorder tests show.
            const bool draggable = item->flags().testFlag(Qt::ItemIsDragEnabled);
            QCOMPARE(draggable, !item->header.is_system);
            if (item->header.is_system)
                QCOMPARE(item->foreground().color(), QColor(Qt::gray));
            else
                QCOMPARE(item->foreground().style(), Qt::NoBrush);
        }
        QCOMPARE(item_named(dialog, text("作者名"))->header.is_visible, false);
        QVERIFY(boxes().isEmpty());
    }

    void close_button_accepts() {
        HeaderManagementDialog dialog(m_store->hm);
        QPushButton* close_btn = button_with_text(&dialog, text("閉じる"));
        QVERIFY(close_btn != nullptr);
        // The dialog is never executed here, so its result is still Rejected, the starting value
        // of QDialog, until the click changes it.
        close_btn->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    // Modes.

    void modes_data() {
        QTest::addColumn<QString>("header");  // selected first; empty for none
        QTest::addColumn<bool>("new_header"); // then "新規ヘッダーを追加"
        QTest::addColumn<QString>("expected");
        QTest::newRow("no header") << QString() << false << no_header_form();
        QTest::newRow("creating") << QString() << true << creating_form();
        // Coming from a number header with statistics, creation mode must still show an empty
        // name, テキスト and an unticked statistics box. Anything left of the header before would show
        // up in the form line.
        QTest::newRow("creating after editing") << text("使用中") << true << creating_form();
        QTest::newRow("custom text header")
            << text("作者名") << false
            << text("ヘッダー設定 | name '作者名' on | type テキスト on | visible checked on | "
                    "stats unchecked off | create hidden | update shown on | delete shown on");
        QTest::newRow("custom number header")
            << text("使用中") << false
            << text("ヘッダー設定 | name '使用中' on | type 数値 on | visible checked on | "
                    "stats checked on | create hidden | update shown on | delete shown on");
        // A system header locks its name, its type and both buttons, yet its visibility box stays
        // enabled. The statistics box is off because the type is text, and not because the header
        // is a system one.
        QTest::newRow("system header")
            << text("カバー名") << false
            << text("ヘッダー設定 | name 'カバー名' off | type テキスト off | visible checked on | "
                    "stats unchecked off | create hidden | update shown off | delete shown off");
    }

    void modes() {
        QFETCH(QString, header);
        QFETCH(bool, new_header);
        QFETCH(QString, expected);
        HeaderManagementDialog dialog(m_store->hm);
        // The selection comes first, since selecting another header after start_new_header() would
        // leave creation mode again.
        if (!header.isEmpty())
            select(dialog, header);
        if (new_header)
            dialog.start_new_header();

        QCOMPARE(form(dialog), expected);
        QCOMPARE(dialog.is_creating_new, new_header);
        if (new_header) // the current item stays, unselected
            QVERIFY(dialog.header_list->selectedItems().isEmpty());
    }

    void filter_box_shows_the_stored_flag_and_keeps_its_state() {
        m_store->hm.update_filter_usage(m_store->id_of(text("生地")), true);
        HeaderManagementDialog dialog(m_store->hm);
        QCOMPARE(filter_box(dialog), QStringLiteral("unchecked on"));

        select(dialog, text("生地")); // a system header: its flags still work
        QCOMPARE(filter_box(dialog), QStringLiteral("checked on"));
        // Clearing the current row empties and disables the other fields, but the filter box keeps
        // the tick of 生地 and stays enabled.
        dialog.header_list->setCurrentRow(-1);
        QCOMPARE(form(dialog), no_header_form());
        QCOMPARE(filter_box(dialog), QStringLiteral("checked on"));

        // Creating starts unticked: the last header's tick would make a filter nobody chose.
        select(dialog, text("生地"));
        dialog.start_new_header();
        QCOMPARE(filter_box(dialog), QStringLiteral("unchecked on"));

        // 作者名 has no filter flag in the store, so the box must be filled from this header and not
        // carry over a tick.
        select(dialog, text("作者名"));
        QCOMPARE(filter_box(dialog), QStringLiteral("unchecked on"));
    }

    void statistics_box_follows_the_type_while_creating() {
        HeaderManagementDialog dialog(m_store->hm);
        dialog.start_new_header();
        QVERIFY(!dialog.stats_check->isEnabled());

        // Index 1 of the type box is 数値 and index 0 is テキスト; the tests below use the same numbers.
        // Choosing 数値 enables the statistics box but does not tick it.
        dialog.type_combo->setCurrentIndex(1);
        QVERIFY(dialog.stats_check->isEnabled());
        dialog.stats_check->click();
        QVERIFY(dialog.stats_check->isChecked());

        // Back to text: nothing will be kept for it, and the box says so.
        dialog.type_combo->setCurrentIndex(0);
        QVERIFY(!dialog.stats_check->isEnabled());
        QVERIFY(!dialog.stats_check->isChecked());

        // Editing: the type choice leaves the statistics box as the stored header has it.
        select(dialog, text("使用中"));
        // While a header is edited, only the type shown has changed and nothing is stored yet, so
        // the box stays enabled and ticked for 使用中. The update is what stores the new type, and
        // after it the box is enabled or disabled to match.
        dialog.type_combo->setCurrentIndex(0);
        QVERIFY(dialog.stats_check->isEnabled());
        QVERIFY(dialog.stats_check->isChecked());
    }

    void creation_mode_survives_a_click_on_the_current_header() {
        HeaderManagementDialog dialog(m_store->hm);
        select(dialog, text("使用中"));
        dialog.start_new_header();

        // 使用中 is still the current row, so choosing it again is no change and creation mode goes
        // on. The next selection moves to another row, and that one ends it.
        select(dialog, text("使用中"));
        QVERIFY(dialog.is_creating_new);
        QCOMPARE(form(dialog), creating_form());

        select(dialog, text("作者名"));
        QVERIFY(!dialog.is_creating_new);
        QCOMPARE(dialog.name_input->text(), text("作者名"));
    }

    // Create.

    void create_stores_the_trimmed_name_data() {
        // The wide space is given by its code because it can hardly be told from an ordinary space
        // in a string. Trimming has to remove it along with spaces and tabs.
        const QString ideographic(QChar(0x3000));
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("type_index");
        QTest::addColumn<QString>("stored");
        QTest::newRow("text header") << text("色") << 0 << text("色|text|1|0|0");
        QTest::newRow("number header") << text("価格") << 1 << text("価格|number|1|0|0");
        QTest::newRow("quotes, percent, underscore, semicolon, SQL")
            << awkward_name() << 0 << awkward_name() + QStringLiteral("|text|1|0|0");
        QTest::newRow("blanks and ideographic spaces around")
            << ideographic + QStringLiteral(" \t") + text("柄") + ideographic + QStringLiteral(" ")
            << 0 << text("柄|text|1|0|0");
    }

    void create_stores_the_trimmed_name() {
        QFETCH(QString, typed);
        QFETCH(int, type_index);
        QFETCH(QString, stored);
        // Counting from the right, -5 is the first of five fields, so "価格|number|1|0|0" gives
        // "価格". Should a name ever hold a bar itself, everything before the last four fields would
        // still be taken as the name.
        const QString name = stored.section(QLatin1Char('|'), 0, -5);
        HeaderManagementDialog dialog(m_store->hm);
        // The spy is attached once the dialog is built, so it counts what is announced from here
        // on.
        QSignalSpy updated(&dialog, &HeaderManagementDialog::headers_updated);
        dialog.start_new_header();
        dialog.name_input->setText(typed);
        dialog.type_combo->setCurrentIndex(type_index);

        dialog.create_btn->click();

        QCOMPARE(boxes(), QStringList{done("ヘッダーを作成しました。")});
        QCOMPARE(m_store->row_of(m_store->id_of(name)), stored);
        QCOMPARE(list_names(dialog), defaults() << name);
        // The keys go on in the list, on the new header, which the form shows.
        QCOMPARE(dialog.header_list->currentRow(), defaults().size());
        // focusWidget() names the child that was last given the focus inside this dialog, and this
        // works although the window is never shown.
        QCOMPARE(dialog.focusWidget(), dialog.header_list);
        QVERIFY(!dialog.is_creating_new);
        QCOMPARE(form(dialog),
                 text("ヘッダー設定 | name '%1' on | type %2 on | visible checked on | stats "
                      "unchecked %3 | create hidden | update shown on | delete shown on")
                     .arg(name, dialog.type_combo->itemText(type_index),
                          type_index == 1 ? QStringLiteral("on") : QStringLiteral("off")));
        QCOMPARE(updated.count(), 1);
    }

    void create_stores_what_the_boxes_show_data() {
        QTest::addColumn<bool>("visible");
        QTest::addColumn<bool>("stats");
        QTest::addColumn<bool>("filter");
        QTest::addColumn<int>("type_index");
        // Two types times eight tick patterns give sixteen rows, so every combination of the boxes
        // is tried with each type.
        for (int type_index : {0, 1})
            for (int boxes = 0; boxes < 8; ++boxes) {
                // The bits of the counter are the three boxes: 1 is visible, 2 statistics and 4
                // filter. A value of 5, for example, ticks visible and filter and leaves
                // statistics empty.
                const bool visible = boxes & 1, stats = boxes & 2, filter = boxes & 4;
                QTest::addRow("%s visible=%d stats=%d filter=%d",
                              type_index == 1 ? "number" : "text", visible, stats, filter)
                    << visible << stats << filter << type_index;
            }
    }

    void create_stores_what_the_boxes_show() {
        QFETCH(bool, visible);
        QFETCH(bool, stats);
        QFETCH(bool, filter);
        QFETCH(int, type_index);
        HeaderManagementDialog dialog(m_store->hm);
        QSignalSpy updated(&dialog, &HeaderManagementDialog::headers_updated);
        dialog.start_new_header();
        dialog.name_input->setText(text("色"));
        // Ticked while 数値 is chosen, so a later switch to テキスト shows what it does.
        dialog.type_combo->setCurrentIndex(1);
        // The visibility box starts ticked in creation mode and the other two start empty, so this
        // one is clicked only where it differs and the others only where a tick is wanted.
        if (dialog.visibility_check->isChecked() != visible)
            dialog.visibility_check->click();
        if (stats)
            dialog.stats_check->click();
        if (filter)
            dialog.filter_check->click();
        // For the text rows this switches back from 数値, which clears and disables the statistics
        // box. A tick asked for there is gone before the header is created.
        dialog.type_combo->setCurrentIndex(type_index);
        const bool stats_shown = dialog.stats_check->isChecked();
        QCOMPARE(stats_shown, stats && type_index == 1);
        // Read before the create button is clicked, because afterwards the form shows the new
        // header from the store, and the comparison would no longer test what the user saw.
        const QString shown = QStringLiteral("%1|%2|%3")
                                  .arg(int(dialog.visibility_check->isChecked()))
                                  .arg(int(stats_shown))
                                  .arg(int(dialog.filter_check->isChecked()));

        dialog.create_btn->click();

        QCOMPARE(boxes(), QStringList{done("ヘッダーを作成しました。")});
        const QString type = type_index == 1 ? QStringLiteral("number") : QStringLiteral("text");
        QCOMPARE(m_store->row_of(m_store->id_of(text("色"))), text("色|%1|%2").arg(type, shown));
        // The check against the store would also pass if the boxes had never taken the clicks.
        // This one ties what was shown to what the row asked for.
        QCOMPARE(shown, QStringLiteral("%1|%2|%3")
                            .arg(int(visible))
                            .arg(int(stats && type_index == 1))
                            .arg(int(filter)));
        QCOMPARE(updated.count(), 1);
        // Only the new header was written.
        QCOMPARE(m_store->order(), defaults() << text("色"));
        // None of the default headers is used as a filter, so the count is 1 when the new header
        // has the flag and 0 when it does not. A flag set on a wrong header would show here.
        QCOMPARE(rows(m_store->conn(),
                      QStringLiteral("SELECT COUNT(*) FROM table_headers WHERE use_in_filter = 1")),
                 QStringList{QString::number(int(filter))});
    }

    void create_is_one_transaction() {
        // The flags are refused after the insert: nothing of the header may stay.
        m_store->conn().exec("CREATE TRIGGER refuse_flags BEFORE UPDATE ON table_headers "
                             "BEGIN SELECT RAISE(ABORT, 'refused'); END");
        // The trigger refuses only updates, so the insert itself goes through and the failure
        // comes in the middle of the work. Without a transaction around both steps the new row
        // would be left behind with its flags unset.
        HeaderManagementDialog dialog(m_store->hm);
        QSignalSpy updated(&dialog, &HeaderManagementDialog::headers_updated);
        dialog.start_new_header();
        dialog.name_input->setText(text("色"));
        dialog.filter_check->click();
        // Taken after the trigger is in place and the form is filled in, so that only the click
        // can make a difference.
        const QStringList before = snapshot(m_store->conn());

        dialog.create_btn->click();

        QCOMPARE(boxes(), QStringList{failure("ヘッダーの作成に失敗しました:\n%1",
                                              QStringLiteral("refused"))});
        QCOMPARE(snapshot(m_store->conn()), before);
        // The form stays as it was filled in, still in creation mode, so the user can try again
        // without typing everything anew.
        QVERIFY(dialog.is_creating_new);
        QCOMPARE(dialog.name_input->text(), text("色"));
        QVERIFY(dialog.filter_check->isChecked());
        QCOMPARE(updated.count(), 0);
    }

    void create_refuses_a_blank_name() {
        HeaderManagementDialog dialog(m_store->hm);
        QSignalSpy updated(&dialog, &HeaderManagementDialog::headers_updated);
        dialog.start_new_header();
        // One ideographic space and two ordinary ones: not empty as typed, but empty once trimmed.
        const QString blank = QString(QChar(0x3000)) + QStringLiteral("  ");
        dialog.name_input->setText(blank);

        dialog.create_btn->click();

        QCOMPARE(boxes(), QStringList{box(QMessageBox::Warning, "入力エラー",
                                          text("ヘッダー名を入力してください。"))});
        // The name field gets the focus so that typing can go on there, and the blanks stay in it
        // as they were entered.
        QCOMPARE(dialog.focusWidget(), dialog.name_input);
        QCOMPARE(m_store->order(), defaults());
        QVERIFY(dialog.is_creating_new);
        QCOMPARE(dialog.name_input->text(), blank);
        QCOMPARE(updated.count(), 0);
    }

    void create_with_a_used_name_fails_and_stays_in_creation_mode_data() {
        QTest::addColumn<QString>("typed");
        QTest::newRow("the same name") << text("作者名");
        // The leading blank is an ideographic space. The names are compared after trimming, so
        // this counts as 作者名 again.
        QTest::newRow("with blanks around") << text("　作者名 ");
    }

    void create_with_a_used_name_fails_and_stays_in_creation_mode() {
        QFETCH(QString, typed);
        HeaderManagementDialog dialog(m_store->hm);
        QSignalSpy updated(&dialog, &HeaderManagementDialog::headers_updated);
        dialog.start_new_header();
        dialog.name_input->setText(typed);
        // A type other than the starting one, so that a form reset by the failure would be
        // noticed.
        dialog.type_combo->setCurrentIndex(1);

        dialog.create_btn->click();

        QCOMPARE(boxes(), QStringList{failure("ヘッダーの作成に失敗しました:\n%1",
                                              used_name_error("作者名"))});
        QCOMPARE(m_store->order(), defaults());
        QVERIFY(dialog.is_creating_new);
        QCOMPARE(dialog.name_input->text(), typed);
        QCOMPARE(dialog.type_combo->currentText(), text("数値"));
        QVERIFY(!dialog.create_btn->isHidden());
        QCOMPARE(updated.count(), 0);
    }

    // Update.

    void update_writes_the_form_in_one_statement_data() {
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("type_index");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<bool>("stats");
        QTest::addColumn<bool>("filter");
        QTest::addColumn<QString>("stored");
        QTest::newRow("rename and retype with every box")
            << text("作者名") << awkward_name() << 1 << false << true << true
            << awkward_name() + QStringLiteral("|number|0|1|1");
        // Updating differs from creating here. A text header made new never gets the statistics
        // flag, but a number header turned into text keeps the one it has, so the flag is there
        // again if the type is changed back.
        QTest::newRow("number header with statistics to text keeps the flag")
            << text("使用中") << text("使用中") << 0 << true << true << false
            << text("使用中|text|1|1|0");
        QTest::newRow("trimmed name")
            << text("作者名") << QString(QChar(0x3000)) + text("著者") + QStringLiteral(" ") << 0
            << true << false << false << text("著者|text|1|0|0");
    }

    void update_writes_the_form_in_one_statement() {
        QFETCH(QString, header);
        QFETCH(QString, name);
        QFETCH(int, type_index);
        QFETCH(bool, visible);
        QFETCH(bool, stats);
        QFETCH(bool, filter);
        QFETCH(QString, stored);
        // Looked up before the update, because a renamed header can no longer be found by its old
        // name. The id does not change.
        const int64_t id = m_store->id_of(header);
        HeaderManagementDialog dialog(m_store->hm);
        QSignalSpy updated(&dialog, &HeaderManagementDialog::headers_updated);
        select(dialog, header);
        const int row = dialog.header_list->currentRow();
        dialog.name_input->setText(name);
        dialog.type_combo->setCurrentIndex(type_index);
        // Boxes that differ from the store (a user's change writes at once), so the update's
        // own writing of them shows.
        set_quietly(dialog.visibility_check, visible);
        set_quietly(dialog.stats_check, stats);
        set_quietly(dialog.filter_check, filter);

        dialog.update_btn->click();

        QCOMPARE(boxes(), QStringList{done("ヘッダーを更新しました。")});
        QCOMPARE(m_store->row_of(id), stored);
        // One announcement for the whole form, although the name, the type and all three flags may
        // have changed together.
        QCOMPARE(updated.count(), 1);
        // The same header is current again, shown from the store.
        QCOMPARE(dialog.header_list->currentRow(), row);
        const auto* current = dynamic_cast<HeaderListItem*>(dialog.header_list->currentItem());
        QVERIFY(current != nullptr);
        QCOMPARE(current->header.id, std::optional<int64_t>(id));
        // The last four fields are cut off as in the create test, which leaves the trimmed name
        // that the list and the form must both show.
        const QString stored_name = stored.section(QLatin1Char('|'), 0, -5);
        QCOMPARE(current->text(), stored_name);
        QCOMPARE(dialog.name_input->text(), stored_name);
        QCOMPARE(dialog.type_combo->currentIndex(), type_index);
        QCOMPARE(dialog.visibility_check->isChecked(), visible);
        QCOMPARE(dialog.stats_check->isChecked(), stats);
        QCOMPARE(dialog.filter_check->isChecked(), filter);
        // The box follows the type now stored. In the row that turns 使用中 into text it is therefore
        // ticked and disabled at once.
        QCOMPARE(dialog.stats_check->isEnabled(), type_index == 1);
    }

    void update_failures_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::newRow("blank name")
            << QStringLiteral(" \t ")
            << box(QMessageBox::Warning, "入力エラー", text("ヘッダー名を入力してください。"));
        QTest::newRow("used name")
            << text("生地")
            << failure("ヘッダーの更新に失敗しました:\n%1", used_name_error("生地"));
        QTest::newRow("used name with blanks around")
            << text(" 生地　")
            << failure("ヘッダーの更新に失敗しました:\n%1", used_name_error("生地"));
    }

    void update_failures() {
        QFETCH(QString, name);
        QFETCH(QString, message);
        HeaderManagementDialog dialog(m_store->hm);
        QSignalSpy updated(&dialog, &HeaderManagementDialog::headers_updated);
        select(dialog, text("作者名"));
        dialog.name_input->setText(name);
        // An extra difference between form and store. If the update wrote the flags before it
        // found the name at fault, the snapshots would differ.
        set_quietly(dialog.filter_check, true);
        const QStringList before = snapshot(m_store->conn());

        dialog.update_btn->click();

        QCOMPARE(boxes(), QStringList{message});
        QCOMPARE(snapshot(m_store->conn()), before);
        QCOMPARE(updated.count(), 0);
        // The refused text stays in the field to be corrected, while the list keeps showing the
        // stored name.
        QCOMPARE(dialog.name_input->text(), name);
        QCOMPARE(dialog.header_list->currentItem()->text(), text("作者名"));
    }

    void system_headers_are_protected_data() {
        QTest::addColumn<bool>("deleting");
        QTest::addColumn<QString>("message");
        QTest::newRow("update") << false << text("システムヘッダーは編集できません。");
        QTest::newRow("delete") << true << text("システムヘッダーは削除できません。");
    }

    void system_headers_are_protected() {
        QFETCH(bool, deleting);
        QFETCH(QString, message);
        HeaderManagementDialog dialog(m_store->hm);
        QSignalSpy updated(&dialog, &HeaderManagementDialog::headers_updated);
        // 生地 is one of the two default system headers. Both operations stop with a warning before
        // anything is written; for the deletion this warning is the only box, so the question is
        // not even asked.
        select(dialog, text("生地"));
        const QStringList before = snapshot(m_store->conn());

        // The buttons are disabled; the operations refuse on their own as well.
        if (deleting)
            dialog.delete_header();
        else
            dialog.update_header();

        QCOMPARE(boxes(), QStringList{box(QMessageBox::Warning, "操作エラー", message)});
        QCOMPARE(snapshot(m_store->conn()), before);
        QCOMPARE(updated.count(), 0);
    }

    void update_and_delete_need_a_header_being_edited() {
        HeaderManagementDialog dialog(m_store->hm);
        QSignalSpy updated(&dialog, &HeaderManagementDialog::headers_updated);
        select(dialog, text("作者名"));
        // 作者名 is still the current item while a new header is being entered. An update or deletion
        // that looked only at the current item would change it, so both must also ask which mode
        // the dialog is in.
        dialog.start_new_header(); // the item stays current
        dialog.name_input->setText(text("新しい名前"));
        const QStringList before = snapshot(m_store->conn());

        dialog.update_header();
        dialog.delete_header();

        // Outside editing both operations return without a word, unlike the refusal for a system
        // header, which is explained in a box.
        QVERIFY(boxes().isEmpty());
        QCOMPARE(snapshot(m_store->conn()), before);
        QCOMPARE(updated.count(), 0);
    }

    // Delete.

    void delete_asks_and_removes_the_header_with_its_values() {
        const int64_t id = m_store->id_of(text("作者名"));
        // Two stored values, one of the header to be deleted and one of 生地, show that the deletion
        // takes its own values with it and leaves the others.
        m_store->hm.set_field_value(1, id, QStringLiteral("someone"));
        m_store->hm.set_field_value(1, m_store->id_of(text("生地")), QStringLiteral("silk"));
        HeaderManagementDialog dialog(m_store->hm);
        QSignalSpy updated(&dialog, &HeaderManagementDialog::headers_updated);
        select(dialog, text("作者名"));
        // The answer has to be set before the click, since the question is asked and answered
        // while the click is still being handled.
        MessageBox::setNextAnswer(QMessageBox::Yes);

        dialog.delete_btn->click();

        // Taken directly and not through boxes(), which leaves out the buttons and the default
        // button that are checked below.
        const auto shown = MessageBox::takeShown();
        QCOMPARE(shown.size(), size_t(2));
        QCOMPARE(shown[0].icon, QMessageBox::Question);
        QCOMPARE(shown[0].title, text("削除の確認"));
        QCOMPARE(shown[0].text, text("ヘッダー「作者名」を削除してもよろしいですか？\n"
                                     "関連するデータもすべて削除されます。"));
        QCOMPARE(shown[0].buttons, MessageBox::Buttons(QMessageBox::Yes | QMessageBox::No));
        // No is the default, so pressing Enter without reading does not delete anything.
        QCOMPARE(shown[0].default_button, QMessageBox::No);
        QCOMPARE(shown[1].title, text("完了"));
        QCOMPARE(shown[1].text, text("ヘッダーを削除しました。"));

        QVERIFY(!m_store->order().contains(text("作者名")));
        QVERIFY(!list_names(dialog).contains(text("作者名")));
        // Only the value of 生地 is left, so nothing in the table still refers to the removed
        // header.
        QCOMPARE(rows(m_store->conn(), QStringLiteral("SELECT header_id, value FROM cover_fields")),
                 QStringList{QStringLiteral("%1|silk").arg(m_store->id_of(text("生地")))});
        // The keys go on in the list, on the header that took the deleted one's place.
        QCOMPARE(dialog.header_list->currentItem()->text(), text("生地"));
        QCOMPARE(dialog.name_input->text(), text("生地"));
        QCOMPARE(dialog.focusWidget(), dialog.header_list);
        QCOMPARE(updated.count(), 1);
    }

    void delete_does_nothing_unless_confirmed() {
        HeaderManagementDialog dialog(m_store->hm);
        QSignalSpy updated(&dialog, &HeaderManagementDialog::headers_updated);
        select(dialog, text("作者名"));
        const QStringList before = snapshot(m_store->conn());

        dialog.delete_btn->click(); // closing the question answers No

        // The question is the only box: when it is not answered with Yes, no message about a
        // finished deletion follows.
        QCOMPARE(MessageBox::takeShown().size(), size_t(1));
        QCOMPARE(snapshot(m_store->conn()), before);
        QCOMPARE(dialog.header_list->currentItem()->text(), text("作者名"));
        QCOMPARE(updated.count(), 0);
    }

    // The three flag boxes.

    void flag_box_writes_at_once_data() {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("means");
        QTest::addColumn<QString>("stored"); // 使用中 starts visible, in statistics, no filter
        // 使用中 starts as "使用中|number|1|1|0", and each entry differs from that in just one flag. A
        // box wired to the wrong column, or one that wrote more than its own flag, would give
        // another line.
        const QList<std::pair<const char*, QString>> boxes{
            {"visibility", text("使用中|number|0|1|0")},
            {"stats", text("使用中|number|1|0|0")},
            {"filter", text("使用中|number|1|1|1")}};
        for (const auto& [box, stored] : boxes)
            for (const char* means : {"click", "space", "toggle", "accessible"})
                QTest::addRow("%s by %s", box, means)
                    << QString::fromLatin1(box) << QString::fromLatin1(means) << stored;
    }

    void flag_box_writes_at_once() {
        QFETCH(QString, box);
        QFETCH(QString, means);
        QFETCH(QString, stored);
        const int64_t id = m_store->id_of(text("使用中"));
        HeaderManagementDialog dialog(m_store->hm);
        QSignalSpy updated(&dialog, &HeaderManagementDialog::headers_updated);
        select(dialog, text("使用中"));

        change_box(flag_box(dialog, box), means);

        QVERIFY(boxes().isEmpty());
        QCOMPARE(m_store->row_of(id), stored);
        QCOMPARE(updated.count(), 1);
        // The list item carries its own copy of the header record. It has to change along with the
        // store, or the two would disagree until the next reload.
        const TableHeader& record = item_named(dialog, text("使用中"))->header;
        // Fields are counted from 0: 0 is the name, 1 the type, 2 visible, 3 statistics and 4
        // filter. In "使用中|number|0|1|0" field 2 is 0, so the record must say that the header is
        // hidden.
        QCOMPARE(record.is_visible, stored.section(QLatin1Char('|'), 2, 2) == QLatin1String("1"));
        QCOMPARE(record.show_in_stats,
                 stored.section(QLatin1Char('|'), 3, 3) == QLatin1String("1"));
        QCOMPARE(record.use_in_filter,
                 stored.section(QLatin1Char('|'), 4, 4) == QLatin1String("1"));

        // Back again the same way: the store follows every change.
        change_box(flag_box(dialog, box), means);
        QCOMPARE(m_store->row_of(id), text("使用中|number|1|1|0"));
        QCOMPARE(updated.count(), 2);
    }

    void flag_boxes_write_nothing_outside_editing_data() {
        QTest::addColumn<bool>("creating");
        QTest::addColumn<QString>("means");
        for (const char* means : {"click", "toggle", "accessible"}) {
            QTest::addRow("no header, %s", means) << false << QString::fromLatin1(means);
            QTest::addRow("creating, %s", means) << true << QString::fromLatin1(means);
        }
    }

    void flag_boxes_write_nothing_outside_editing() {
        QFETCH(bool, creating);
        QFETCH(QString, means);
        HeaderManagementDialog dialog(m_store->hm);
        QSignalSpy updated(&dialog, &HeaderManagementDialog::headers_updated);
        if (creating) {
            select(dialog, text("使用中"));
            // 使用中 stays the current item, so a box that wrote to the current item without looking
            // at the mode would change this header.
            dialog.start_new_header();
        }
        const QStringList before = snapshot(m_store->conn());

        for (const QString& name :
             {QStringLiteral("visibility"), QStringLiteral("stats"), QStringLiteral("filter")})
            change_box(flag_box(dialog, name), means);

        // Shows that the test did something: the filter box is enabled in both modes and starts
        // empty, so one change ticks it. Otherwise an unchanged store would prove nothing.
        QCOMPARE(dialog.filter_check->isChecked(), true); // the enabled filter box did change
        QCOMPARE(snapshot(m_store->conn()), before);
        QCOMPARE(updated.count(), 0);
        QVERIFY(boxes().isEmpty());
    }

    void dialogs_own_setting_of_the_boxes_writes_nothing() {
        // Headers whose flags differ, so that every box changes as the dialog shows them.
        m_store->hm.update_filter_usage(m_store->id_of(text("生地")), true);
        m_store->hm.update_header_visibility(m_store->id_of(text("作者名")), false);
        const QStringList before = snapshot(m_store->conn());
        HeaderManagementDialog dialog(m_store->hm);
        QSignalSpy updated(&dialog, &HeaderManagementDialog::headers_updated);

        // For each header this passes through every way the dialog sets the boxes itself: showing
        // a header, starting a new one, switching the type there and back, moving to another
        // header and having none. Each can change a box, and none may be taken for a user's
        // change.
        for (const QString& name : defaults()) {
            select(dialog, name);
            dialog.start_new_header();
            dialog.type_combo->setCurrentIndex(1);
            dialog.type_combo->setCurrentIndex(0);
            select(dialog, text("生地"));
            dialog.header_list->setCurrentRow(-1);
        }
        select(dialog, text("保管中 新品"));
        // Refilling the list while a header is current is one more way in which the boxes are set
        // again.
        dialog.load_headers();

        QCOMPARE(snapshot(m_store->conn()), before);
        QCOMPARE(updated.count(), 0);
        QVERIFY(boxes().isEmpty());
    }

    void flag_box_failure_puts_the_box_back_data() {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("means");
        QTest::addColumn<QString>("message");
        const QList<std::pair<const char*, QString>> messages{
            {"visibility", failure("表示設定の更新に失敗しました:\n%1", QStringLiteral("refused"))},
            {"stats", failure("統計表示設定の更新に失敗しました:\n%1", QStringLiteral("refused"))},
            {"filter",
             failure("フィルター設定の更新に失敗しました: %1", QStringLiteral("refused"))}};
        for (const auto& [box, message] : messages)
            for (const char* means : {"click", "accessible"})
                QTest::addRow("%s by %s", box, means)
                    << QString::fromLatin1(box) << QString::fromLatin1(means) << message;
    }

    void flag_box_failure_puts_the_box_back() {
        QFETCH(QString, box);
        QFETCH(QString, means);
        QFETCH(QString, message);
        HeaderManagementDialog dialog(m_store->hm);
        QSignalSpy updated(&dialog, &HeaderManagementDialog::headers_updated);
        select(dialog, text("使用中"));
        // A copy and not a reference, because the item's record is what the failed write might
        // alter and it has to be compared with its earlier state.
        const TableHeader record_before = item_named(dialog, text("使用中"))->header;
        QCheckBox* check = flag_box(dialog, box);
        const bool was = check->isChecked();
        // The refusal starts only now, and the snapshot is taken after it, so the new triggers
        // cannot count as a difference.
        m_store->refuse_header_writes();
        const QStringList before = snapshot(m_store->conn());

        change_box(check, means);

        QCOMPARE(boxes(), QStringList{message});
        // The box had already changed when the write was refused, so the dialog must turn it back.
        // If that were taken for another change by the user, it would try a second write and show
        // a second message.
        QCOMPARE(check->isChecked(), was); // the stored state
        QCOMPARE(snapshot(m_store->conn()), before);
        const TableHeader& record = item_named(dialog, text("使用中"))->header;
        QCOMPARE(record.is_visible, record_before.is_visible);
        QCOMPARE(record.show_in_stats, record_before.show_in_stats);
        QCOMPARE(record.use_in_filter, record_before.use_in_filter);
        QCOMPARE(updated.count(), 0);
        // Putting the box back wrote nothing either.
        QVERIFY(boxes().isEmpty());
    }

    // Reorder.

    void reorder_stores_the_drop_data() {
        QTest::addColumn<QString>("deleted"); // removed from the store before the dialog opens
        QTest::addColumn<QString>("moved");
        QTest::addColumn<int>("to");
        QTest::addColumn<QStringList>("order");
        const QString cover = text("カバー名"), author = text("作者名"), fabric = text("生地"),
                      in_use = text("使用中"), stored_new = text("保管中 新品"),
                      opened = text("保管中 開封済み");
        // "to" is the row the header has once it has been moved. 使用中 goes from row 3 to row 0, and
        // everything that stood above it moves down by one.
        QTest::newRow("custom above the first system header")
            << QString() << in_use << 0
            << QStringList{in_use, cover, author, fabric, stored_new, opened};
        // 作者名 goes from row 1 to row 2. 生地 moves up to row 1, so the target is counted with the
        // moved header already taken out.
        QTest::newRow("custom below a system header")
            << QString() << author << 2
            << QStringList{cover, fabric, author, in_use, stored_new, opened};
        QTest::newRow("custom to the end")
            << QString() << author << 5
            << QStringList{cover, fabric, in_use, stored_new, opened, author};
        // A deleted header leaves a gap in the stored order values until the next start.
        QTest::newRow("gap: down onto the last header")
            << author << in_use << 4 << QStringList{cover, fabric, stored_new, opened, in_use};
        // With 作者名 gone, 使用中 is on row 2 of five, so row 3 is one place down, just past 保管中 新品. A
        // row number taken directly for a stored order value could miss by one beyond the gap.
        QTest::newRow("gap: down one place")
            << author << in_use << 3 << QStringList{cover, fabric, stored_new, in_use, opened};
        // 保管中 開封済み goes from row 4 to row 1 and passes over 保管中 新品, 使用中 and 生地. It lands right
        // where the deleted header has left its gap.
        QTest::newRow("gap: up between system headers")
            << author << opened << 1 << QStringList{cover, opened, fabric, in_use, stored_new};
        QTest::newRow("gap: up onto an inner header")
            << author << opened << 2 << QStringList{cover, fabric, opened, in_use, stored_new};
    }

    void reorder_stores_the_drop() {
        QFETCH(QString, deleted);
        QFETCH(QString, moved);
        QFETCH(int, to);
        QFETCH(QStringList, order);
        // Done before the dialog is made, so the list is filled without the header and its rows
        // have no gap, while the stored order values do.
        if (!deleted.isEmpty())
            m_store->hm.delete_header(m_store->id_of(deleted));
        HeaderManagementDialog dialog(m_store->hm);
        QSignalSpy updated(&dialog, &HeaderManagementDialog::headers_updated);
        select(dialog, moved); // a drag starts on the current item
        const int from = dialog.header_list->currentRow();

        // The signal is sent by hand and no item is moved, so the order the list shows afterwards
        // is the dialog's own work and not that of the drag.
        emit dialog.header_list->itemMoved(dialog.header_list->currentItem(), from, to);

        QVERIFY(boxes().isEmpty());
        QCOMPARE(m_store->order(), order);
        QCOMPARE(list_names(dialog), order);
        QCOMPARE(dialog.header_list->currentRow(), to);
        QCOMPARE(dialog.header_list->currentItem()->text(), moved);
        QCOMPARE(dialog.name_input->text(), moved); // editing the moved header
        // The update button is hidden only in creation mode, so this shows that the moved header
        // is open for editing.
        QVERIFY(!dialog.update_btn->isHidden());
        QCOMPARE(updated.count(), 1);
    }

    void reorder_failure_shows_the_stored_order_data() {
        QTest::addColumn<bool>("vanished"); // else the store refuses the write
        QTest::addColumn<QString>("error");
        QTest::newRow("refused write") << false << QStringLiteral("refused");
        // 作者名 is the second default header and has id 2, which the store names in its error.
        QTest::newRow("header no longer stored") << true << QStringLiteral("no header with id 2");
    }

    void reorder_failure_shows_the_stored_order() {
        QFETCH(bool, vanished);
        QFETCH(QString, error);
        HeaderManagementDialog dialog(m_store->hm);
        QSignalSpy updated(&dialog, &HeaderManagementDialog::headers_updated);
        select(dialog, text("作者名"));
        if (vanished)
            m_store->hm.delete_header(m_store->id_of(text("作者名")));
        else
            m_store->refuse_header_writes();
        const QStringList before = snapshot(m_store->conn());

        emit dialog.header_list->itemMoved(dialog.header_list->currentItem(), 1, 4);

        QCOMPARE(boxes(), QStringList{failure("順序の更新に失敗しました:\n%1", error)});
        QCOMPARE(snapshot(m_store->conn()), before);
        // After a failure the list is filled again from the store. For the vanished header this
        // also means that it disappears from the list.
        QCOMPARE(list_names(dialog), m_store->order());
        // No header is current after the refill, so the form goes back to its empty state and no
        // button works on a header that may be gone.
        QCOMPARE(dialog.header_list->currentRow(), -1);
        QCOMPARE(form(dialog), no_header_form());
        QCOMPARE(updated.count(), 0);
    }

    // A drag over the real list of the dialog: the line stands where the header will land, and
    // the drop puts it there (the target's row).
    void reorder_through_a_drop_on_the_list_data() {
        QTest::addColumn<QString>("moved");
        // The row dropped on, or -1 for the empty space under the last row, which means a move to
        // the end.
        QTest::addColumn<int>("target");
        QTest::addColumn<QString>("edge");
        QTest::addColumn<QStringList>("order");
        const QString cover = text("カバー名"), author = text("作者名"), fabric = text("生地"),
                      in_use = text("使用中"), stored_new = text("保管中 新品"),
                      opened = text("保管中 開封済み");
        // 使用中 comes from below and takes row 1, pushing 作者名 down. The line therefore stands at the
        // top of the target row.
        QTest::newRow("upward") << in_use << 1 << QStringLiteral("top")
                                << QStringList{cover, in_use, author, fabric, stored_new, opened};
        // 作者名 leaves row 1, the rows after it move up, and it lands on row 4 behind 保管中 新品. The
        // line therefore stands at the bottom of the target row.
        QTest::newRow("downward") << author << 4 << QStringLiteral("bottom")
                                  << QStringList{cover, fabric, in_use, stored_new, author, opened};
        QTest::newRow("downward onto the last")
            << author << 5 << QStringLiteral("bottom")
            << QStringList{cover, fabric, in_use, stored_new, opened, author};
        QTest::newRow("below the last")
            << in_use << -1 << QStringLiteral("bottom")
            << QStringList{cover, author, fabric, stored_new, opened, in_use};
    }

    void reorder_through_a_drop_on_the_list() {
        QFETCH(QString, moved);
        QFETCH(int, target);
        QFETCH(QString, edge);
        QFETCH(QStringList, order);
        HeaderManagementDialog dialog(m_store->hm);
        dialog.resize(700, 600);
        // The row rectangles and the painted line are read from the real layout, so this test has
        // to show the dialog and wait for it. The size leaves room under the last row for the drop
        // there.
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        SortableListWidget* list = dialog.header_list;
        select(dialog, moved);
        // The events below are handed straight to the list without a running drag loop, so the
        // list is first told here that the current item is being dragged.
        list->begin_drag();
        const QRect last = list->visualItemRect(list->item(list->count() - 1));
        const QRect rect = target >= 0 ? list->visualItemRect(list->item(target)) : last;
        // The middle of a row when there is a target. For the drop below the list, the point is 20
        // pixels under the last row, and the last row's rectangle then serves for finding the
        // line.
        const QPoint point = target >= 0 ? rect.center() : QPoint(50, last.bottom() + 20);
        // If the window came out too small, the point would lie outside the area where a drop can
        // happen, and the test would prove nothing.
        QVERIFY(list->viewport()->rect().contains(point));

        // Both events keep only a pointer to the data, so it has to live until the drop has been
        // handled.
        QMimeData data;
        data.setText(QStringLiteral("drag"));
        QDragMoveEvent move(point, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        drag_move_on(list, &move);
        const int y = edge == QLatin1String("bottom") ? rect.bottom() : rect.top();
        const QImage image = list->viewport()->grab().toImage();
        // Taken half way across the row, on the edge where the line is expected.
        const QColor line = image.pixelColor(list->viewport()->width() / 2, y);
        // Tests for a clearly blue pixel and not an exact colour, so a small difference in drawing
        // does not matter, while a white, grey or black pixel fails. The colour found is printed
        // on failure.
        QVERIFY2(line.blue() > 150 && line.red() < 100, qPrintable(line.name()));

        QDropEvent event(QPointF(point), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        drop_on(list, &event);
        // Ends the state that begin_drag() started. The loop below then checks that no row is left
        // with a background from the drag.
        list->clearDragState();

        QCOMPARE(m_store->order(), order);
        QCOMPARE(list_names(dialog), order);
        QCOMPARE(list->currentItem()->text(), moved);
        QCOMPARE(list->currentRow(), static_cast<int>(order.indexOf(moved)));
        for (int row = 0; row < list->count(); ++row)
            QVERIFY(list->item(row)->background().style() == Qt::NoBrush);
    }

    // Receivers of headers_updated.

    void failure_after_the_change_is_stored_says_so_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("done"); // the information box that follows; empty for none
        // Create, update and delete still report success, because the change is stored even though
        // a receiver failed. The flag boxes and the reordering show nothing when they succeed, so
        // their entries are empty.
        QTest::newRow("create") << QStringLiteral("create") << done("ヘッダーを作成しました。");
        QTest::newRow("update") << QStringLiteral("update") << done("ヘッダーを更新しました。");
        QTest::newRow("delete") << QStringLiteral("delete") << done("ヘッダーを削除しました。");
        QTest::newRow("visibility") << QStringLiteral("visibility") << QString();
        QTest::newRow("statistics") << QStringLiteral("stats") << QString();
        QTest::newRow("filter") << QStringLiteral("filter") << QString();
        QTest::newRow("reorder") << QStringLiteral("reorder") << QString();
    }

    void failure_after_the_change_is_stored_says_so() {
        QFETCH(QString, action);
        QFETCH(QString, done);
        HeaderManagementDialog dialog(m_store->hm);
        // A receiver of the announcement failing on the store.
        auto failing = connect(&dialog, &HeaderManagementDialog::headers_updated, this,
                               [] { throw StoreError("database is locked"); });
        const bool box_state = run_action(dialog, action); // checks the store holds the change

        QStringList shown = boxes();
        // takeFirst() also removes the question, so the boxes left can be compared in the same way
        // for every action.
        if (action == QLatin1String("delete")) // the question comes first
            QVERIFY(shown.takeFirst().startsWith(QString::number(QMessageBox::Question)));
        // The error comes before the box that reports success, so the announcement is made before
        // the user is told that the action is done.
        QStringList expected{saved_but_not_shown(QStringLiteral("database is locked"))};
        if (!done.isEmpty())
            expected << done;
        QCOMPARE(shown, expected);
        // The dialog shows the stored change.
        if (action == QLatin1String("create")) {
            QVERIFY(!dialog.is_creating_new);
            QCOMPARE(dialog.name_input->text(), text("色"));
        } else if (action == QLatin1String("delete")) {
            // 使用中 was on row 3, and 保管中 新品 has moved up into its place.
            QCOMPARE(dialog.name_input->text(), text("保管中 新品"));
        } else if (action == QLatin1String("update")) {
            QCOMPARE(dialog.header_list->currentItem()->text(), text("使用数"));
            QCOMPARE(dialog.name_input->text(), text("使用数"));
        } else if (action == QLatin1String("reorder")) {
            QCOMPARE(list_names(dialog), m_store->order());
            QCOMPARE(dialog.header_list->currentItem()->text(), text("使用中"));
        } else {
            QCOMPARE(dialog.name_input->text(), text("使用中"));
            // The box keeps its new state. Turning it back, as after a failed write, would be
            // wrong here because the store does hold the change.
            QCOMPARE(flag_box(dialog, action)->isChecked(), box_state);
        }

        // The dialog goes on working once the receiver does.
        disconnect(failing);
        // A new spy, made after the failing receiver is disconnected, so that only the click below
        // is counted.
        QSignalSpy updated(&dialog, &HeaderManagementDialog::headers_updated);
        select(dialog, text("保管中 新品"));
        dialog.visibility_check->click();
        QVERIFY(boxes().isEmpty());
        QCOMPARE(updated.count(), 1);
        QCOMPARE(m_store->row_of(m_store->id_of(text("保管中 新品"))),
                 text("保管中 新品|number|0|1|0"));
    }

    // A header that left the store behind the dialog's back.

    void selecting_a_vanished_header_refills_the_list() {
        HeaderManagementDialog dialog(m_store->hm);
        QSignalSpy updated(&dialog, &HeaderManagementDialog::headers_updated);
        m_store->hm.delete_header(m_store->id_of(text("作者名")));
        // The dialog has not been told, so its list is out of date and still offers the deleted
        // header.
        QCOMPARE(list_names(dialog), defaults());

        select(dialog, text("作者名"));
        // The form is already empty when the selection returns, so at no time can a header that is
        // gone be edited.
        QCOMPARE(form(dialog), no_header_form());

        // Runs the waiting events, so that a refill put off until after the selection has been
        // handled takes place before the list is checked.
        QCoreApplication::processEvents();
        QStringList expected = defaults();
        expected.removeAll(text("作者名"));
        QCOMPARE(list_names(dialog), expected);
        QCOMPARE(dialog.header_list->currentRow(), -1);
        QCOMPARE(form(dialog), no_header_form());
        QVERIFY(boxes().isEmpty());
        QCOMPARE(updated.count(), 0);

        // The flag boxes write nothing for it.
        dialog.filter_check->click();
        // The filter box stays enabled with no header current, so it can still be clicked. Nothing
        // may be written or announced for the header that was selected last.
        QCOMPARE(updated.count(), 0);
    }

private:
    static QCheckBox* flag_box(const HeaderManagementDialog& dialog, const QString& name) {
        if (name == QLatin1String("visibility"))
            return dialog.visibility_check;
        if (name == QLatin1String("stats"))
            return dialog.stats_check;
        // Every other name ends here, so a misspelt one would quietly test the filter box.
        return dialog.filter_check;
    }

    // Runs one action of the dialog on a custom number header and checks that the store holds
    // its change. Returns the state a flag box was changed to.
    bool run_action(HeaderManagementDialog& dialog, const QString& action) {
        if (action == QLatin1String("create")) {
            dialog.start_new_header();
            dialog.name_input->setText(text("色"));
            // Ticked so that the stored line ends in 1, which shows that the flags were saved as
            // well as the row, although the receiver failed.
            dialog.filter_check->click();
            dialog.create_btn->click();
            // A failing QCOMPARE leaves its function with a plain return, which does not compile
            // in one that returns bool. The lambda takes that return: the failure is recorded, but
            // run_action() goes on to its end.
            [&] { QCOMPARE(m_store->row_of(m_store->id_of(text("色"))), text("色|text|1|0|1")); }();
            return false;
        }
        select(dialog, text("使用中"));
        // Looked up before the action, since a rename or a deletion would make the name impossible
        // to find afterwards.
        const int64_t id = m_store->id_of(text("使用中"));
        if (action == QLatin1String("update")) {
            dialog.name_input->setText(text("使用数"));
            dialog.update_btn->click();
            [&] { QCOMPARE(m_store->row_of(id), text("使用数|number|1|1|0")); }();
        } else if (action == QLatin1String("delete")) {
            // Set just before the click, so that this question and no other gets the answer.
            MessageBox::setNextAnswer(QMessageBox::Yes);
            dialog.delete_btn->click();
            [&] { QCOMPARE(m_store->row_of(id), QString()); }();
        } else if (action == QLatin1String("reorder")) {
            // 使用中 starts on row 3 and is sent to the top, where it can be checked as the first
            // name in the stored order.
            emit dialog.header_list->itemMoved(dialog.header_list->currentItem(), 3, 0);
            [&] { QCOMPARE(m_store->order().first(), text("使用中")); }();
        } else {
            QCheckBox* box = flag_box(dialog, action);
            box->click();
            // Only checks that the line is no longer the starting one, because each of the three
            // boxes changes a different flag. flag_box_writes_at_once() checks the exact values.
            [&] { QVERIFY(m_store->row_of(id) != text("使用中|number|1|1|0")); }();
            return box->isChecked();
        }
        return false;
    }

    // Declared before the store, so that it is also destroyed after it if cleanup() has not
    // already released the store.
    PerCaseWorkingDir m_dir;
    std::unique_ptr<DialogStore> m_store;
};

// Makes the main function with an application object, which the widgets need. Since the class with
// Q_OBJECT is defined in a source file and not in a header, its generated code is included below.
QTEST_MAIN(TestHeaderManagementDialog)
#include "test_header_management_dialog.moc"
