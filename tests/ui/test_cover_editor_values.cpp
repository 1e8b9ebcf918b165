// The cover editor's values through the main window: a number header holds any number the
// store accepts, shown and saved back as stored and stepped by whole numbers; text that is no
// number opens and is refused on save; an emptied input stores nothing; header names show
// literally in the labels; Shift+Enter in the memo is a line feed.

#include "sql_support.h"
#include "table_support.h"
#include "test_support.h"
#include "window_support.h"

#include "ui/file_dialog.h"
#include "ui/message_box.h"
#include "ui/number_input.h"

#include <QAccessible>
#include <QApplication>
#include <QInputMethodEvent>
#include <QKeySequence>
#include <QLabel>
#include <QTest>
#include <QTextEdit>
#include <QWheelEvent>

#include <functional>

namespace {

// None of the tests adds this header or the next one, so both must already be among the headers of
// a new window's store.
const QString kName = QStringLiteral("カバー名");
const QString kCount = QStringLiteral("使用中");
// Stands for "no value stored" in the data tables, so that a missing value can be told from an
// empty text. It is never written: cover_with_count() leaves the field out for it, and
// stored_count() returns it when the store has no value.
const QString kNone = QStringLiteral("<none>");

// Makes several passes because handling one batch of events can post the next. It does not wait
// for timers that are due later.
void settle() {
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

// Runs `act` in the editor the main window opens for the cover in `row` (or for a new cover
// when `row` is negative); an editor still open afterwards is cancelled. The editor's result.
int in_editor(MainWindow& window, int row, const std::function<void(DynamicCoverDialog&)>& act) {
    // Neither -1 nor the -2 returned below equals QDialog::Rejected (0) or QDialog::Accepted (1),
    // so an editor that did not open cannot pass for a cancelled or a saved one.
    int result = -1;
    // Has to be in place before the editor is opened further down, since it is what runs `act` on
    // the dialog.
    WhenOpened<DynamicCoverDialog> opened([&](DynamicCoverDialog& dialog) {
        act(dialog);
        // Read before the reject() below. A dialog that refused to save is still open and has the
        // result 0, the same as QDialog::Rejected, which is how the tests recognise a refusal.
        result = dialog.result();
        // A refused save, or an `act` that does not save, leaves the editor on screen; rejecting
        // it here keeps it from outliving the call.
        if (dialog.isVisible())
            dialog.reject();
    });
    StdoutCapture quiet;
    if (row < 0) {
        window.show_add_dialog();
    } else {
        // The selection comes first because edit_selected() takes no row and works on whatever is
        // selected.
        cover_table(window)->selectRow(row);
        window.edit_selected();
    }
    settle();
    // Tests that ignore this number must notice an unopened editor another way. In stepping(), for
    // example, the text read inside the callback would stay empty and fail the comparison.
    return opened.opened() ? result : -2;
}

// Goes through the real button, so the editor's own checks run. click() emits its signal before it
// returns, which lets callers look at the focus, the table or the result on the next line.
void click_save(DynamicCoverDialog& dialog) {
    button_with_text(&dialog, QStringLiteral("保存"))->click();
}

// The cast gives null for an input of another type, and callers use the pointer unchecked, so pass
// the name of a number header.
NumberInput* number_input(DynamicCoverDialog& dialog, const QString& name) {
    return qobject_cast<NumberInput*>(input_named(dialog, name));
}

// Types text as an input method commits it, which is how full-width text arrives.
void commit_text(QWidget* widget, const QString& text) {
    // The default event carries no text under composition, so the widget receives the committed
    // string alone and no key events.
    QInputMethodEvent event;
    event.setCommitString(text);
    QApplication::sendEvent(widget, &event);
}

// Positive notches turn the wheel up, negative ones down. Qt counts 120 units of angle for a usual
// notch, so -2 arrives as a single event with -240.
void wheel(QWidget* widget, int notches) {
    // The middle of the widget, given in local coordinates and again in global ones, since the
    // event carries both.
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

// Gives a box as "title|text". Comparing the complete list also shows that no second box appeared,
// and an empty list that there was none.
QStringList box_texts() {
    QStringList texts;
    for (const MessageBox::Shown& box : MessageBox::takeShown())
        texts << box.title + QLatin1Char('|') + box.text;
    return texts;
}

} // namespace

// Checks number values by driving the real window and editor, then reading the store, the table
// and the statistics. Data slots fill rows that Qt Test feeds one by one to the slot of the same
// name without "_data", with init() and cleanup() around each row. Most tests pass a callback to
// in_editor(), which acts on the open dialog and copies what it saw into locals; the assertions on
// those follow once the editor has gone.
class TestCoverEditorValues : public QObject {
    Q_OBJECT

private slots:
    // The working directory comes first because the window opens its store there. The answering
    // modes are set before the window exists, so a box or file dialog raised while it starts is
    // covered too.
    void init() {
        m_dir.begin();
        MessageBox::setAnsweringMode(true);
        FileDialog::setAnsweringMode(true);
        m_window = quiet_window();
        m_window->show();
    }
    // Undoes init() in an order that matters: the window, with its open database, has to go before
    // the directory it works in. Qt Test calls this after a failed case as well.
    void cleanup() {
        m_window.reset();
        MessageBox::setAnsweringMode(false);
        FileDialog::setAnsweringMode(false);
        m_dir.end();
    }

    // Qt Test finds the test functions through the private slots and pairs them by the "_data"
    // suffix, so renaming one means renaming its partner.
    void stored_numbers_data();
    void stored_numbers();
    void typed_numbers_data();
    void typed_numbers();
    void stepping_data();
    void stepping();
    void new_cover_keeps_numbers_empty();
    void a_screen_reader_reads_and_sets_numbers();
    void labels_show_names_literally_data();
    void labels_show_names_literally();
    void shift_enter_is_a_line_feed();
    void a_save_shows_before_the_editor_has_gone();

private:
    // A cover named Mint with `count` for 使用中 (none for kNone), shown in the table.
    int64_t cover_with_count(const QString& count) {
        std::map<QString, QString> values{{kName, QStringLiteral("Mint")}};
        if (count != kNone)
            values[kCount] = count;
        // The cover is written to the store behind the table, so the reload that follows is needed
        // before a test can select it. As the first cover in a new store it lands in row 0, the
        // row the callers open.
        const int64_t id = add_cover_with(*m_window, values);
        quiet_reload(*m_window);
        return id;
    }
    // Asks the store and not the table, so it shows what was really written, and reports a missing
    // value as kNone.
    QString stored_count(int64_t id) {
        return m_window->header_manager->get_field_value(id, header_id(*m_window, kCount))
            .value_or(kNone);
    }

    // Declared before the window so that, by the reverse order of destruction, it would outlive
    // the window even without cleanup().
    PerCaseWorkingDir m_dir;
    std::unique_ptr<MainWindow> m_window;
};

// Crosses six stored values with three actions. `saved` is what the store must hold afterwards,
// and `box` is the expected message, empty where the save goes through.
void TestCoverEditorValues::stored_numbers_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QString>("box");

    // Written in the "title|text" form that box_texts() produces.
    const QString refused = QStringLiteral("入力エラー|「使用中」には数値を入力してください。");
    // An empty `stepped` marks a stored text that is no number, which can be neither stepped nor
    // saved.
    struct Case {
        QString stored, stepped;
    };
    // The values cover a negative, fractions and a missing value. Stepping a missing value gives
    // 1, because an empty input counts as zero.
    const QList<Case> cases = {{QStringLiteral("15800"), QStringLiteral("15801")},
                               {QStringLiteral("-3"), QStringLiteral("-2")},
                               {QStringLiteral("1.5"), QStringLiteral("2.5")},
                               {QStringLiteral("0.1"), QStringLiteral("1.1")},
                               {kNone, QStringLiteral("1")},
                               {QStringLiteral("アニメイト"), QString()}};
    for (const Case& c : cases) {
        const bool number = !c.stepped.isEmpty();
        // Leaving the input alone does not skip the check: a number or a missing value is saved as
        // it was, while アニメイト is refused and stays in the store.
        QTest::newRow(qPrintable(c.stored + QStringLiteral(", saved untouched")))
            << c.stored << QStringLiteral("untouched") << c.stored
            << (number ? QString() : refused);
        // Stepping has no effect on text that is no number, so that row expects the stored text
        // and the refusal.
        QTest::newRow(qPrintable(c.stored + QStringLiteral(", stepped up and saved")))
            << c.stored << QStringLiteral("stepped") << (number ? c.stepped : c.stored)
            << (number ? QString() : refused);
        // Accepted for every stored value, アニメイト included, since typing 42 replaces what made the
        // save fail.
        QTest::newRow(qPrintable(c.stored + QStringLiteral(", 42 typed and saved")))
            << c.stored << QStringLiteral("typed") << QStringLiteral("42") << QString();
    }
}

// What is stored shows in the editor as it is; an untouched value is saved back exactly, a
// changed one as typed. A value that is no number is refused on save, naming its header, and
// nothing is written until it is corrected.
void TestCoverEditorValues::stored_numbers() {
    QFETCH(QString, stored);
    QFETCH(QString, action);
    QFETCH(QString, saved);
    QFETCH(QString, box);
    const int64_t id = cover_with_count(stored);
    // Taken after the cover is added, so any later difference comes from the editor.
    const QStringList before = snapshot(m_window->db->conn());

    // Filled in the callback and compared afterwards. A failing QCOMPARE returns just from the
    // function it stands in, so inside the lambda it would not end the test.
    QString shown;
    QString focus_after;
    const int result = in_editor(*m_window, 0, [&](DynamicCoverDialog& dialog) {
        NumberInput* input = number_input(dialog, kCount);
        shown = input->text();
        if (action == QStringLiteral("stepped")) {
            input->setFocus();
            QTest::keyClick(input, Qt::Key_Up);
        } else if (action == QStringLiteral("typed")) {
            // Selects the old text so that the digits replace it; without this, 15800 could become
            // something like 1580042.
            QTest::keyClick(input, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(input, QStringLiteral("42"));
        }
        click_save(dialog);
        // The spin box hands its focus to its own line edit.
        QWidget* focused = dialog.focusWidget();
        // The focus may be on the input or on a child of it, and both count. Anything else, or no
        // focus at all, leaves the text empty and fails the comparison for a refused value.
        focus_after = focused && (focused == input || input->isAncestorOf(focused))
                          ? input->accessibleName()
                          : QString();
    });

    // A missing value opens as an empty input, not as 0.
    QCOMPARE(shown, stored == kNone ? QString() : stored);
    if (!box.isEmpty())
        QCOMPARE(focus_after, kCount); // the refused input, ready to be corrected
    QCOMPARE(box_texts(), box.isEmpty() ? QStringList() : QStringList{box});
    // Rejected means here that the editor was still open after the click, since in_editor() reads
    // the result before cancelling.
    QCOMPARE(result, int(box.isEmpty() ? QDialog::Accepted : QDialog::Rejected));
    QCOMPARE(stored_count(id), saved);
    // Compares the whole database, so a refused save must not have changed another field or table
    // either.
    if (!box.isEmpty())
        QCOMPARE(snapshot(m_window->db->conn()), before);
    // The table shows the stored text.
    const int column = column_labels(*cover_table(*m_window)).indexOf(kCount);
    // The table shows a missing value as an empty cell, hence the translation of kNone.
    QCOMPARE(cell(*cover_table(*m_window), 0, column), saved == kNone ? QString() : saved);
}

// An empty `statistics` marks a row whose save is refused. `commit` chooses how the text arrives:
// as one input method commit or as single key presses.
void TestCoverEditorValues::typed_numbers_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("commit");
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QString>("statistics");

    QTest::newRow("15800") << QStringLiteral("15800") << false << QStringLiteral("15800")
                           << QStringLiteral("使用中: 15800");
    QTest::newRow("1.5") << QStringLiteral("1.5") << false << QStringLiteral("1.5")
                         << QStringLiteral("使用中: 1.5");
    QTest::newRow("-2") << QStringLiteral("-2") << false << QStringLiteral("-2")
                        << QStringLiteral("使用中: -2");
    // The blanks stay visible in the input and are dropped on saving: " 12 " is stored as "12".
    QTest::newRow("blanks around")
        << QStringLiteral(" 12 ") << false << QStringLiteral("12") << QStringLiteral("使用中: 12");
    QTest::newRow("abc") << QStringLiteral("abc") << false << kNone << QString();
    // An empty input is valid. No value is stored, yet the statistics still list the header, with
    // a sum of 0.
    QTest::newRow("left empty") << QString() << false << kNone << QStringLiteral("使用中: 0");
    QTest::newRow("full-width digits")
        << QStringLiteral("１５８００") << true << QStringLiteral("15800")
        << QStringLiteral("使用中: 15800");
    QTest::newRow("full-width sign and point")
        << QStringLiteral("－１．５") << true << QStringLiteral("-1.5")
        << QStringLiteral("使用中: -1.5");
    // U+3000, the full-width blank, counts as a blank like the ASCII one, so this row behaves like
    // an empty input and raises no message.
    QTest::newRow("ideographic space only")
        << QStringLiteral("\u3000") << true << kNone << QStringLiteral("使用中: 0");
}

// Typed into a new cover's number input: stored in ASCII as the store's parser reads it, or
// refused with the header named; an input left empty stores no value.
void TestCoverEditorValues::typed_numbers() {
    QFETCH(QString, typed);
    QFETCH(bool, commit);
    QFETCH(QString, saved);
    QFETCH(QString, statistics);

    const int result = in_editor(*m_window, -1, [&](DynamicCoverDialog& dialog) {
        set_named(dialog, kName, QStringLiteral("Mint"));
        NumberInput* input = number_input(dialog, kCount);
        input->setFocus();
        if (commit)
            commit_text(input, typed);
        else
            QTest::keyClicks(input, typed);
        // The input must not rewrite the text while it is typed. Full-width digits are still
        // full-width at this point and become ASCII on saving.
        QCOMPARE(input->text(), typed);
        click_save(dialog);
    });

    const bool refused = statistics.isEmpty();
    QCOMPARE(box_texts(),
             refused
                 ? QStringList{QStringLiteral("入力エラー|「使用中」には数値を入力してください。")}
                 : QStringList());
    QCOMPARE(result, int(refused ? QDialog::Rejected : QDialog::Accepted));
    // The store starts without covers, so the row count alone tells whether one was added.
    QCOMPARE(cover_table(*m_window)->rowCount(), refused ? 0 : 1);
    if (refused) {
        // Asks the store as well, because a table that was not reloaded could hide a cover written
        // by mistake. The checks after the return need a cover in row 0.
        QCOMPARE(m_window->db->get_total_cover_count(), int64_t(0));
        return;
    }
    QCOMPARE(stored_count(cover_table(*m_window)->cover_model()->cover_id(0)), saved);
    QVERIFY2(visible_stats_texts(*m_window).contains(statistics),
             qPrintable(visible_stats_texts(*m_window).join(QLatin1Char('/'))));
}

// `how` selects a branch in stepping(), where any word not listed falls through to the mouse click
// on the button. `shown` is the text in the input afterwards; nothing is saved.
void TestCoverEditorValues::stepping_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("shown");

    QTest::newRow("Up beyond 9999")
        << QStringLiteral("9999") << QStringLiteral("up") << QStringLiteral("10000");
    QTest::newRow("Down below zero")
        << QStringLiteral("0") << QStringLiteral("down") << QStringLiteral("-1");
    // The step must work on decimals: in binary floating point, 4.35 - 1 comes out as
    // 3.3499999999999996, which would show up in the input.
    QTest::newRow("Down keeps the fraction")
        << QStringLiteral("4.35") << QStringLiteral("down") << QStringLiteral("3.35");
    QTest::newRow("Page Up steps ten")
        << QStringLiteral("1.5") << QStringLiteral("page up") << QStringLiteral("11.5");
    // Both notches arrive in one event, which must count as two steps: -3 + 2 = -1.
    QTest::newRow("wheel up two notches")
        << QStringLiteral("-3") << QStringLiteral("wheel up") << QStringLiteral("-1");
    // Empty counts as zero, and 0 - 2 = -2.
    QTest::newRow("wheel down from empty")
        << kNone << QStringLiteral("wheel down") << QStringLiteral("-2");
    QTest::newRow("the up button")
        << QStringLiteral("15800") << QStringLiteral("button") << QStringLiteral("15801");
    // 1e3 is 1000, and the step writes the result in plain digits as 1001.
    QTest::newRow("exponent form written out")
        << QStringLiteral("1e3") << QStringLiteral("up") << QStringLiteral("1001");
    QTest::newRow("text that is no number does not step")
        << QStringLiteral("アニメイト") << QStringLiteral("up") << QStringLiteral("アニメイト");
}

// Keys, the wheel and the buttons step by whole numbers, with no upper or lower bound.
void TestCoverEditorValues::stepping() {
    QFETCH(QString, stored);
    QFETCH(QString, how);
    QFETCH(QString, shown);
    cover_with_count(stored);

    QString after;
    in_editor(*m_window, 0, [&](DynamicCoverDialog& dialog) {
        NumberInput* input = number_input(dialog, kCount);
        input->setFocus();
        // The last branch aims 4 pixels from the right edge at a quarter of the height, which is
        // where the up button sits in a left-to-right layout.
        if (how == QStringLiteral("up"))
            QTest::keyClick(input, Qt::Key_Up);
        else if (how == QStringLiteral("down"))
            QTest::keyClick(input, Qt::Key_Down);
        else if (how == QStringLiteral("page up"))
            QTest::keyClick(input, Qt::Key_PageUp);
        else if (how == QStringLiteral("wheel up"))
            wheel(input, 2);
        else if (how == QStringLiteral("wheel down"))
            wheel(input, -2);
        else
            QTest::mouseClick(input, Qt::LeftButton, {},
                              QPoint(input->width() - 4, input->height() / 4));
        // Read while the editor is open; in_editor() cancels it afterwards, so the step does not
        // reach the store.
        after = input->text();
    });

    QCOMPARE(after, shown);
}

// A new cover saved without touching its number inputs has no value for them.
void TestCoverEditorValues::new_cover_keeps_numbers_empty() {
    const int result = in_editor(*m_window, -1, [&](DynamicCoverDialog& dialog) {
        // Typing starts in the first input.
        QCOMPARE(dialog.focusWidget(), input_named(dialog, kName));
        set_named(dialog, kName, QStringLiteral("Mint"));
        click_save(dialog);
    });
    QCOMPARE(result, int(QDialog::Accepted));
    // The query lists every stored field of every cover, so even a row with an empty value for a
    // number header would appear as a second entry.
    QCOMPARE(
        rows(m_window->db->conn(), QStringLiteral("SELECT h.name, f.value FROM cover_fields f "
                                                  "JOIN table_headers h ON h.id = f.header_id")),
        QStringList{QStringLiteral("カバー名|Mint")});
}

// Through the accessibility interface: the value read and set as a screen reader does, the
// number written as the store writes it.
void TestCoverEditorValues::a_screen_reader_reads_and_sets_numbers() {
    const int64_t id = cover_with_count(QStringLiteral("15800"));
    QStringList seen;
    in_editor(*m_window, 0, [&](DynamicCoverDialog& dialog) {
        NumberInput* input = number_input(dialog, kCount);
        // Qt keeps this interface and owns it; the test must not delete it.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(input);
        QCOMPARE(accessible->text(QAccessible::Name), kCount);
        QCOMPARE(accessible->valueInterface()->currentValue().toDouble(), 15800.0);
        accessible->valueInterface()->setCurrentValue(2.5);
        seen << input->text() << accessible->text(QAccessible::Value);
        // An integer this time: it has to be written as "-12", with no decimal point.
        accessible->valueInterface()->setCurrentValue(-12);
        seen << input->text();
        // A screen reader's Increase adds the step to the value.
        QAccessibleValueInterface* value = accessible->valueInterface();
        QCOMPARE(value->minimumStepSize().toDouble(), 1.0);
        // From -12 this gives -12 + 1 = -11.
        value->setCurrentValue(value->currentValue().toDouble() +
                               value->minimumStepSize().toDouble());
        seen << input->text();
        // With text that is no number the interface reports an invalid QVariant, so a reader is
        // not told a made-up 0.
        input->set_text(QStringLiteral("アニメイト"));
        seen << (accessible->valueInterface()->currentValue().isValid() ? QStringLiteral("valid")
                                                                        : QStringLiteral("none"));
        // Puts a number back, since the save would otherwise be refused.
        input->set_text(QStringLiteral("7"));
        click_save(dialog);
    });
    QCOMPARE(seen, (QStringList{QStringLiteral("2.5"), QStringLiteral("2.5"), QStringLiteral("-12"),
                                QStringLiteral("-11"), QStringLiteral("none")}));
    QCOMPARE(stored_count(id), QStringLiteral("7"));
}

// `key` is the letter that Alt would trigger if the name's "&" were taken as a mnemonic, as D in
// "R&D". "&&" needs its own row because Qt's label text reads it as one escaped "&".
void TestCoverEditorValues::labels_show_names_literally_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("number");
    QTest::addColumn<Qt::Key>("key");

    QTest::newRow("R&D") << QStringLiteral("R&D") << false << Qt::Key_D;
    QTest::newRow("number header A&B") << QStringLiteral("A&B") << true << Qt::Key_B;
    QTest::newRow("leading &") << QStringLiteral("&Start") << false << Qt::Key_S;
    QTest::newRow("doubled &&") << QStringLiteral("x&&y") << false << Qt::Key_Y;
    QTest::newRow("markup") << text("<b>太字</b>") << true << Qt::Key_B;
    QTest::newRow("markup with a line break") << text("上段<br>下段 & x") << false << Qt::Key_X;
}

// "&" is shown as written and makes no keyboard shortcut; markup is shown as typed.
void TestCoverEditorValues::labels_show_names_literally() {
    QFETCH(QString, name);
    QFETCH(bool, number);
    QFETCH(Qt::Key, key);
    // Added before the editor opens, so that the editor builds an input for it.
    m_window->header_manager->add_header(name, number ? HeaderType::NUMBER : HeaderType::TEXT);

    in_editor(*m_window, -1, [&](DynamicCoverDialog& dialog) {
        QWidget* input = input_named(dialog, name);
        QVERIFY(input);
        // Relies on the input sharing a parent widget with its own label; findChild() would return
        // some other label if several rows shared that parent.
        auto* label = input->parentWidget()->findChild<QLabel*>();
        QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(label);
        // Read through accessibility because label->text() may contain escapes, while this is the
        // text as shown.
        QCOMPARE(shown->text(QAccessible::Name), name + QStringLiteral(":"));
        QCOMPARE(QKeySequence::mnemonic(label->text()), QKeySequence());
        QCOMPARE(input->accessibleName(), name);

        // Focus checks need an active window: without one, QApplication::focusWidget() does not
        // report the dialog's input.
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QWidget* first = input_named(dialog, kName);
        first->setFocus();
        QCOMPARE(QApplication::focusWidget(), first);
        // A mnemonic would move the focus away from the first input, so the focus staying put
        // shows that the name made no shortcut.
        QTest::keyClick(&dialog, key, Qt::AltModifier);
        QCOMPARE(QApplication::focusWidget(), first);
    });
}

// Shift+Enter breaks the line as Enter does: both are stored as line feeds.
void TestCoverEditorValues::shift_enter_is_a_line_feed() {
    m_window->header_manager->add_header(QStringLiteral("メモ"), HeaderType::TEXT);
    const int result = in_editor(*m_window, -1, [&](DynamicCoverDialog& dialog) {
        set_named(dialog, kName, QStringLiteral("Mint"));
        auto* memo = qobject_cast<QTextEdit*>(input_named(dialog, QStringLiteral("メモ")));
        memo->setFocus();
        QTest::keyClicks(memo, QStringLiteral("one"));
        // A QTextEdit by default answers Shift+Enter with a line separator (U+2028) and Enter with
        // a new paragraph. Both must end up as "\n" in the store.
        QTest::keyClick(memo, Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(memo, QStringLiteral("two"));
        // The Enter key of the number pad has its own key code, so it is tried separately from
        // Return.
        QTest::keyClick(memo, Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier);
        QTest::keyClicks(memo, QStringLiteral("three"));
        QTest::keyClick(memo, Qt::Key_Return);
        QTest::keyClicks(memo, QStringLiteral("four"));
        click_save(dialog);
    });
    QCOMPARE(result, int(QDialog::Accepted));
    const int64_t id = cover_table(*m_window)->cover_model()->cover_id(0);
    QCOMPARE(
        m_window->header_manager->get_field_value(id, header_id(*m_window, QStringLiteral("メモ"))),
        std::optional<QString>(QStringLiteral("one\ntwo\nthree\nfour")));
}

// The window follows a save at once, before its event loop closes the editor and paints the
// window again: the first frame without the editor shows the saved cover, and its step can be
// taken back.
void TestCoverEditorValues::a_save_shows_before_the_editor_has_gone() {
    cover_with_count(QStringLiteral("3"));
    // indexOf() returns Qt's wider size type, while cell() is used with an int column.
    const int name_column = static_cast<int>(column_labels(*cover_table(*m_window)).indexOf(kName));
    QString shown;
    QString statistics;
    bool undoable = false;
    const int result = in_editor(*m_window, 0, [&](DynamicCoverDialog& dialog) {
        set_named(dialog, kName, QStringLiteral("Rose"));
        set_named(dialog, kCount, QStringLiteral("7"));
        click_save(dialog);
        // Read inside the callback, straight after the click and before settle() runs, so an
        // update that waited for a later event would be missed here.
        shown = cell(*cover_table(*m_window), 0, name_column);
        statistics = visible_stats_texts(*m_window).join(QLatin1Char('|'));
        undoable = m_window->history->undo_action()->isEnabled();
    });
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(shown, QStringLiteral("Rose"));
    QVERIFY2(statistics.contains(QStringLiteral("使用中: 7")), qPrintable(statistics));
    QVERIFY(undoable);
    // One undo takes back the save as a whole, so the name returns from Rose to Mint.
    m_window->history->undo();
    QCOMPARE(cell(*cover_table(*m_window), 0, name_column), QStringLiteral("Mint"));
}

// Supplies main() with a QApplication. The .moc file has to be included below because the Q_OBJECT
// class is defined in this .cpp file.
QTEST_MAIN(TestCoverEditorValues)
#include "test_cover_editor_values.moc"
