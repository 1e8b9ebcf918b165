// The editing dialogs with the keyboard alone: the header catalogue from creating to deleting,
// what Return does in the header form and in the cover editor, a refused save that hands the
// keys to the field it names, and メモ's Tab. Each step is a key press.

#include "keyboard_support.h"
#include "sql_support.h"
#include "table_support.h"
#include "test_support.h"
#include "window_support.h"

#include "ui/custom_widgets.h"
#include "ui/file_dialog.h"
#include "ui/header_management_dialog.h"
#include "ui/message_box.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>

namespace {

QString current_header(const HeaderManagementDialog& dialog) {
    const QListWidgetItem* item = dialog.header_list->currentItem();
    return item != nullptr ? item->text() : QString();
}

// name|field_type|is_visible|show_in_stats|use_in_filter of the header with that name.
QString header_row(MainWindow& window, const QString& name) {
    return rows(window.db->conn(), QStringLiteral("SELECT name, field_type, is_visible, "
                                                  "show_in_stats, use_in_filter FROM "
                                                  "table_headers WHERE name = '%1'")
                                       .arg(name))
        .value(0);
}

QStringList header_order(MainWindow& window) {
    return rows(window.db->conn(),
                QStringLiteral("SELECT name FROM table_headers ORDER BY display_order, id"));
}

QStringList box_texts() {
    QStringList texts;
    for (const MessageBox::Shown& shown : MessageBox::takeShown())
        texts << shown.title + QLatin1Char('|') + shown.text;
    return texts;
}

} // namespace

class TestKeyboardDialogs : public QObject {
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
        m_window = quiet_window();
    }
    void cleanup() {
        m_window.reset();
        m_dir.end();
    }

    // Create, rename, flag, move and delete a header, the main window following each step.
    void headerCatalogueByKeys() {
        show_active(*m_window);
        QVERIFY(tab_to_button(QStringLiteral("ヘッダー管理")));
        QWidget* opener = focus();
        WhenActive steps(is_a<HeaderManagementDialog>, [&](QWidget& window) {
            auto& dialog = static_cast<HeaderManagementDialog&>(window);
            // The list has the keys and no header is current until the user picks one.
            QCOMPARE(focus(), dialog.header_list);
            QCOMPARE(current_header(dialog), QString());

            // Creating: the button hands the keys to the name; the list taking them back does
            // not end creation mode.
            press(Qt::Key_Tab, Qt::ShiftModifier);
            QCOMPARE(focused_button_text(), QStringLiteral("新規ヘッダーを追加"));
            press(Qt::Key_Space);
            QVERIFY(dialog.is_creating_new);
            QCOMPARE(focus(), dialog.name_input);
            commit_text(QStringLiteral("色"));
            press(Qt::Key_Tab, Qt::ShiftModifier);
            QCOMPARE(focus(), dialog.header_list);
            QVERIFY(dialog.is_creating_new);
            press(Qt::Key_Tab);
            QCOMPARE(focus(), dialog.name_input);
            QCOMPARE(dialog.name_input->text(), QStringLiteral("色"));
            press(Qt::Key_Tab);
            press(Qt::Key_Down); // 数値
            press(Qt::Key_Tab);  // 一覧に表示する, ticked
            press(Qt::Key_Tab);  // 統計情報に表示する
            press(Qt::Key_Space);
            press(Qt::Key_Tab); // フィルターで使用する
            press(Qt::Key_Space);
            press(Qt::Key_Return); // 作成
            QCOMPARE(header_row(*m_window, QStringLiteral("色")),
                     QStringLiteral("色|number|1|1|1"));
            QCOMPARE(focus(), dialog.header_list);
            QCOMPARE(current_header(dialog), QStringLiteral("色"));
            QCOMPARE(dialog.name_input->text(), QStringLiteral("色"));
            QVERIFY(column_labels(*cover_table(*m_window)).contains(QStringLiteral("色")));
            QVERIFY(visible_stats_texts(*m_window).contains(QStringLiteral("色: 0")));
            QCOMPARE(filter_box(*m_window)->findText(QStringLiteral("色")), 1);

            // Renaming: Return on the list goes into the form, Return there runs 更新.
            press(Qt::Key_Return);
            QCOMPARE(focus(), dialog.name_input);
            press(Qt::Key_A, Qt::ControlModifier);
            type_keys(QStringLiteral("Colour"));
            press(Qt::Key_Return);
            QCOMPARE(header_row(*m_window, QStringLiteral("Colour")),
                     QStringLiteral("Colour|number|1|1|1"));
            QCOMPARE(focus(), dialog.header_list);
            QCOMPARE(current_header(dialog), QStringLiteral("Colour"));

            // A flag box, by Space.
            press(Qt::Key_Return);
            press(Qt::Key_Tab);
            press(Qt::Key_Tab);
            QCOMPARE(focus(), dialog.visibility_check);
            press(Qt::Key_Space);
            QCOMPARE(header_row(*m_window, QStringLiteral("Colour")),
                     QStringLiteral("Colour|number|0|1|1"));
            QVERIFY(!column_labels(*cover_table(*m_window)).contains(QStringLiteral("Colour")));

            // Moving it to the start of the order.
            QVERIFY(tab_to_widget(dialog.header_list, true));
            press(Qt::Key_Home, Qt::ControlModifier);
            QCOMPARE(header_order(*m_window).first(), QStringLiteral("Colour"));
            QCOMPARE(dialog.header_list->currentRow(), 0);
            QCOMPARE(focus(), dialog.header_list);

            // Deleting: the keys stay in the list, on the header that took its place.
            QVERIFY(tab_to_button(QStringLiteral("削除")));
            MessageBox::setNextAnswer(QMessageBox::Yes);
            press(Qt::Key_Space);
            QCOMPARE(header_row(*m_window, QStringLiteral("Colour")), QString());
            QCOMPARE(focus(), dialog.header_list);
            QCOMPARE(current_header(dialog), QStringLiteral("カバー名"));
            press(Qt::Key_Escape);
        });
        {
            StdoutCapture quiet;
            press(Qt::Key_Space);
        }
        QVERIFY(steps.ran());
        QCOMPARE(box_texts(),
                 (QStringList{QStringLiteral("完了|ヘッダーを作成しました。"),
                              QStringLiteral("完了|ヘッダーを更新しました。"),
                              QStringLiteral("削除の確認|ヘッダー「Colour」を削除してもよろしい"
                                             "ですか？\n関連するデータもすべて削除されます。"),
                              QStringLiteral("完了|ヘッダーを削除しました。")}));
        QCOMPARE(keys_on_return(*m_window), opener);
    }

    // Return in the name field runs the mode's command and never erases what was typed;
    // "新規ヘッダーを追加" pressed again keeps it too.
    void headerReturnKeepsWhatWasTyped() {
        HeaderManagementDialog dialog(*m_window->header_manager, m_window.get());
        show_active(dialog);
        press(Qt::Key_Tab, Qt::ShiftModifier);
        press(Qt::Key_Space);
        type_keys(QStringLiteral("Weight"));
        press(Qt::Key_Tab, Qt::ShiftModifier);
        press(Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(focused_button_text(), QStringLiteral("新規ヘッダーを追加"));
        press(Qt::Key_Return);
        QVERIFY(dialog.is_creating_new);
        QCOMPARE(focus(), dialog.name_input);
        QCOMPARE(dialog.name_input->text(), QStringLiteral("Weight"));
        QVERIFY(dialog.create_btn->isDefault());
        QVERIFY(!button_with_text(&dialog, QStringLiteral("新規ヘッダーを追加"))->isDefault());

        // A name the store refuses: the reason, and the name selected for correction.
        press(Qt::Key_A, Qt::ControlModifier);
        commit_text(QStringLiteral("作者名"));
        press(Qt::Key_Return);
        QCOMPARE(box_texts(), QStringList{QStringLiteral("エラー|ヘッダーの作成に失敗しました:\n"
                                                         "同じ名前のヘッダーが既にあります: "
                                                         "作者名")});
        QVERIFY(dialog.is_creating_new);
        QCOMPARE(focus(), dialog.name_input);
        QCOMPARE(dialog.name_input->selectedText(), QStringLiteral("作者名"));

        // An empty name: the warning, and the keys stay in the name field.
        press(Qt::Key_Delete);
        press(Qt::Key_Return);
        QCOMPARE(box_texts(),
                 QStringList{QStringLiteral("入力エラー|ヘッダー名を入力してください。")});
        QCOMPARE(focus(), dialog.name_input);
        QCOMPARE(header_order(*m_window).size(), 6);
    }

    // In every single-line input Return saves, as "保存"; "画像を選択" is never the default.
    void editorReturnSavesFromEveryInput_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("typed");
        QTest::newRow("line edit") << QStringLiteral("作者名") << QStringLiteral("Kato");
        QTest::newRow("fabric box") << QStringLiteral("生地") << QStringLiteral("silk");
        QTest::newRow("number input") << QStringLiteral("使用中") << QStringLiteral("7");
    }

    void editorReturnSavesFromEveryInput() {
        QFETCH(QString, input);
        QFETCH(QString, typed);
        DynamicCoverDialog editor(*m_window->db, *m_window->header_manager,
                                  *m_window->image_manager, std::nullopt, m_window.get());
        show_active(editor);
        QCOMPARE(focus(), input_named(editor, QStringLiteral("カバー名")));
        type_keys(QStringLiteral("Lyra"));
        QVERIFY(tab_to([&](QWidget* widget) {
            return widget == input_named(editor, input) ||
                   widget->parentWidget() == input_named(editor, input);
        }));
        press(Qt::Key_A, Qt::ControlModifier);
        type_keys(typed);
        QVERIFY(button_with_text(&editor, QStringLiteral("保存"))->isDefault());
        QVERIFY(!button_with_text(&editor, QStringLiteral("画像を選択"))->isDefault());
        {
            StdoutCapture quiet;
            press(Qt::Key_Return);
        }
        QCOMPARE(editor.result(), int(QDialog::Accepted));
        QVERIFY(FileDialog::takeAsked().empty());
        QCOMPARE(m_window->header_manager->get_field_value(*editor.cover_id,
                                                           header_id(*m_window, input)),
                 std::optional<QString>(typed));
    }

    // A refused save hands the keys to the input its message names; nothing is stored.
    void editorRefusedSaveFocusesTheNamedInput() {
        DynamicCoverDialog editor(*m_window->db, *m_window->header_manager,
                                  *m_window->image_manager, std::nullopt, m_window.get());
        show_active(editor);
        press(Qt::Key_Tab);
        type_keys(QStringLiteral("Kato"));
        press(Qt::Key_Return);
        QCOMPARE(box_texts(), QStringList{QStringLiteral("エラー|カバー名は必須項目です。")});
        QCOMPARE(focus(), input_named(editor, QStringLiteral("カバー名")));
        QVERIFY(editor.isVisible());
        QVERIFY(rows(m_window->db->conn(), QStringLiteral("SELECT id FROM covers")).isEmpty());
    }

    // メモ: Return makes a new line, Ctrl+Tab types a tab, Tab moves on.
    void memoTabMovesOn() {
        m_window->header_manager->add_header(QStringLiteral("メモ"), HeaderType::TEXT);
        DynamicCoverDialog editor(*m_window->db, *m_window->header_manager,
                                  *m_window->image_manager, std::nullopt, m_window.get());
        show_active(editor);
        type_keys(QStringLiteral("Vega"));
        auto* memo = qobject_cast<QTextEdit*>(input_named(editor, QStringLiteral("メモ")));
        QVERIFY(memo != nullptr);
        QVERIFY(tab_to_widget(memo));
        type_keys(QStringLiteral("a"));
        press(Qt::Key_Return);
        type_keys(QStringLiteral("b"));
        press(Qt::Key_Tab, Qt::ControlModifier);
        type_keys(QStringLiteral("c"));
        QCOMPARE(memo->toPlainText(), QStringLiteral("a\nb\tc"));
        QVERIFY(editor.isVisible());
        press(Qt::Key_Tab);
        QCOMPARE(focused_button_text(), QStringLiteral("画像を選択"));
        press(Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(focus(), memo);
        press(Qt::Key_Tab, Qt::ShiftModifier);
        QVERIFY(focus() != memo);
    }

private:
    PerCaseWorkingDir m_dir;
    std::unique_ptr<MainWindow> m_window;
};

QTEST_MAIN(TestKeyboardDialogs)
#include "test_keyboard_dialogs.moc"
