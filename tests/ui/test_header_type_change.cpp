// Changing a header from text to number in the header management dialog, opened from the main
// window: the user is asked first when covers hold values that are not numbers, and such a cover
// still opens in the editor afterwards, showing its text until it is corrected.

#include "sql_support.h"
#include "test_support.h"
#include "window_support.h"

#include "ui/custom_widgets.h"
#include "ui/header_management_dialog.h"
#include "ui/message_box.h"
#include "ui/number_input.h"
#include "ui/sortable_table.h"

#include <QComboBox>
#include <QPushButton>
#include <QtTest>

namespace {

const QString kName = QStringLiteral("カバー名");
const QString kPrice = QStringLiteral("価格");

// Gives the index of the first item whose text equals `name`, or -1 when none does. With -1,
// setCurrentRow() leaves the list with no current row, so a misspelt name means no header is
// selected.
int row_of(const HeaderManagementDialog& dialog, const QString& name) {
    for (int row = 0; row < dialog.header_list->count(); ++row)
        if (dialog.header_list->item(row)->text() == name)
            return row;
    return -1;
}

// Opens the header management dialog from the main window, makes `header` current, picks the
// type at `type_index` and presses "更新".
void change_type(MainWindow& window, const QString& header, int type_index) {
    // The callback has to be in place before show_header_management() runs, because all the work
    // on the dialog happens inside it. It ends with reject(), so the dialog does not stay open
    // after the update.
    WhenOpened<HeaderManagementDialog> opened([&](HeaderManagementDialog& dialog) {
        dialog.header_list->setCurrentRow(row_of(dialog, header));
        // Set after the row, so nothing that selecting a row does to the combo box can replace
        // this choice.
        dialog.type_combo->setCurrentIndex(type_index);
        dialog.update_btn->click();
        dialog.reject();
    });
    StdoutCapture quiet;
    window.show_header_management();
    // A failing QVERIFY returns from this helper only. The failure is recorded, but the calling
    // test carries on with its next statement.
    QVERIFY(opened.opened());
}

// Reads the stored type from the database, not from the dialog's widgets. If no header has this
// name, value(0) yields an empty string, which matches neither "text" nor "number".
QString header_type(MainWindow& window, const QString& name) {
    return rows(window.db->conn(),
                QStringLiteral("SELECT field_type FROM table_headers WHERE name = '%1'").arg(name))
        .value(0);
}

} // namespace

class TestHeaderTypeChange : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and again before each data row, so every row
    // starts with its own directory and no message boxes left from an earlier case.
    void init() {
        m_dir.begin();
        MessageBox::setAnsweringMode(true);
        MessageBox::takeShown();
    }
    void cleanup() {
        MessageBox::setAnsweringMode(false);
        m_dir.end();
    }

    void text_to_number_asks_first_data();
    void text_to_number_asks_first();
    void number_to_text_asks_nothing();
    void a_cover_left_with_text_opens_and_asks_for_a_number();

private:
    PerCaseWorkingDir m_dir;
};

// An empty `question` means that no question may appear. `type` is the type expected in the
// database afterwards.
void TestHeaderTypeChange::text_to_number_asks_first_data() {
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("type");

    const QString two_covers =
        QStringLiteral("数値ではない値を持つカバーが2件あります（例: 「アニメイト」）。\n"
                       "これらの値はそのまま残りますが、数値としては扱われません。\n"
                       "「価格」を数値に変更してもよろしいですか？");
    // Of these five values, "15800" and "1.5" are numbers and the blank is not counted. That
    // leaves "アニメイト" and "要問い合わせ", hence the count of 2, with the first of them as the example.
    const QStringList mixed{QStringLiteral("15800"), QStringLiteral("アニメイト"),
                            QStringLiteral(" "), QStringLiteral("1.5"),
                            QStringLiteral("要問い合わせ")};
    QTest::newRow("values that are not numbers, No")
        << mixed << QMessageBox::No << two_covers << QStringLiteral("text");
    QTest::newRow("values that are not numbers, Yes")
        << mixed << QMessageBox::Yes << two_covers << QStringLiteral("number");
    // A negative number passes as a number. The prepared answer is No, so a question asked by
    // mistake would not lead to the expected "number".
    QTest::newRow("numbers and blanks only: no question")
        << QStringList{QStringLiteral("15800"), QStringLiteral("-3"), QStringLiteral(" ")}
        << QMessageBox::No << QString() << QStringLiteral("number");
    // The value has 60 characters, a line break and a second line. The question may show just the
    // first 40 characters and "…".
    QTest::newRow("a long example is cut")
        << QStringList{QString(60, QChar(0x3042)) + QStringLiteral("\n2行目")} << QMessageBox::No
        << QStringLiteral("数値ではない値を持つカバーが1件あります（例: 「%1…」）。\n"
                          "これらの値はそのまま残りますが、数値としては扱われません。\n"
                          "「価格」を数値に変更してもよろしいですか？")
               .arg(QString(40, QChar(0x3042)))
        << QStringLiteral("text");
}

// No leaves the header as it was; Yes changes the type and keeps every value as stored.
void TestHeaderTypeChange::text_to_number_asks_first() {
    QFETCH(QStringList, values);
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(QString, question);
    QFETCH(QString, type);
    auto window = quiet_window();
    window->header_manager->add_header(kPrice, HeaderType::TEXT);
    for (const QString& value : values)
        add_cover_with(*window, {{kName, QStringLiteral("c")}, {kPrice, value}});
    quiet_reload(*window);
    // Taken before the change and sorted by id, so it can be compared directly with the same query
    // afterwards.
    const QStringList values_before =
        rows(window->db->conn(), QStringLiteral("SELECT * FROM cover_fields ORDER BY id"));
    const QStringList headers_before =
        rows(window->db->conn(), QStringLiteral("SELECT * FROM table_headers ORDER BY id"));

    // Must come before change_type(), since the question is asked and answered while that call is
    // running.
    MessageBox::setNextAnswer(answer);
    change_type(*window, kPrice, 1);

    const auto boxes = MessageBox::takeShown();
    const bool changed = type == QStringLiteral("number");
    // Without a question the sole box is the update notice. With one, Yes gives two boxes, the
    // question and then the notice, while No gives the question alone.
    if (question.isEmpty()) {
        QCOMPARE(boxes.size(), size_t(1));
    } else {
        QCOMPARE(boxes.size(), size_t(changed ? 2 : 1));
        QCOMPARE(boxes[0].icon, QMessageBox::Question);
        QCOMPARE(boxes[0].title, QStringLiteral("確認"));
        QCOMPARE(boxes[0].text, question);
        QCOMPARE(boxes[0].default_button, QMessageBox::No);
    }
    if (changed)
        QCOMPARE(boxes.back().text, QStringLiteral("ヘッダーを更新しました。"));
    QCOMPARE(header_type(*window, kPrice), type);
    // Compared only after No, because a successful change alters the header's own row.
    if (!changed)
        QCOMPARE(
            rows(window->db->conn(), QStringLiteral("SELECT * FROM table_headers ORDER BY id")),
            headers_before);
    QCOMPARE(rows(window->db->conn(), QStringLiteral("SELECT * FROM cover_fields ORDER BY id")),
             values_before);
}

// The stored value is not a number, yet going from number to text must show nothing but the update
// notice.
void TestHeaderTypeChange::number_to_text_asks_nothing() {
    auto window = quiet_window();
    window->header_manager->add_header(kPrice, HeaderType::NUMBER);
    add_cover_with(*window, {{kName, QStringLiteral("c")}, {kPrice, QStringLiteral("アニメイト")}});
    quiet_reload(*window);

    change_type(*window, kPrice, 0);

    const auto boxes = MessageBox::takeShown();
    QCOMPARE(boxes.size(), size_t(1));
    QCOMPARE(boxes[0].text, QStringLiteral("ヘッダーを更新しました。"));
    QCOMPARE(header_type(*window, kPrice), QStringLiteral("text"));
}

// After Yes, the cover with "アニメイト" opens in the editor showing it, and is saved only once
// the value is corrected.
void TestHeaderTypeChange::a_cover_left_with_text_opens_and_asks_for_a_number() {
    auto window = quiet_window();
    window->header_manager->add_header(kPrice, HeaderType::TEXT);
    const int64_t id = add_cover_with(
        *window, {{kName, QStringLiteral("c")}, {kPrice, QStringLiteral("アニメイト")}});
    quiet_reload(*window);
    MessageBox::setNextAnswer(QMessageBox::Yes);
    change_type(*window, kPrice, 1);
    // Discards the question and the update notice, so the callback below collects only boxes
    // raised by saving.
    MessageBox::takeShown();

    // Filled in the callback and compared at the end of the test, where a failed QCOMPARE leaves
    // the test function and not just the lambda.
    QStringList seen;
    WhenOpened<DynamicCoverDialog> editor([&](DynamicCoverDialog& dialog) {
        auto* input = qobject_cast<NumberInput*>(input_named(dialog, kPrice));
        seen << input->text();
        // This first save is refused with an input error and the dialog stays usable, so the same
        // dialog can be corrected and saved again below.
        button_with_text(&dialog, QStringLiteral("保存"))->click();
        for (const MessageBox::Shown& box : MessageBox::takeShown())
            seen << box.title + QLatin1Char('|') + box.text;
        input->set_text(QStringLiteral("15800"));
        button_with_text(&dialog, QStringLiteral("保存"))->click();
        seen << QString::number(dialog.result());
    });
    // The test adds a single cover, so row 0 is the one holding the text. It must be selected
    // before edit_selected().
    cover_table(*window)->selectRow(0);
    {
        StdoutCapture quiet;
        window->edit_selected();
    }

    QVERIFY(editor.opened());
    QCOMPARE(seen, (QStringList{QStringLiteral("アニメイト"),
                                QStringLiteral("入力エラー|「価格」には数値を入力してください。"),
                                QString::number(QDialog::Accepted)}));
    // Comparing with a filled optional also fails when no value is stored at all.
    QCOMPARE(window->header_manager->get_field_value(id, header_id(*window, kPrice)),
             std::optional<QString>(QStringLiteral("15800")));
}

// Supplies main() with an application object, which the widgets need. The .moc include follows
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestHeaderTypeChange)
#include "test_header_type_change.moc"
