// The cover editor on a real store: its inputs per header, loading, validation, saving with
// the picture, the commit points and the failures. Message boxes and file dialogs answer
// without being shown.

#include "dialog_support.h"
#include "sql_support.h"
#include "stdout_capture.h"
#include "test_support.h"

#include "ui/dynamic_cover_dialog.h"
#include "ui/file_dialog.h"
#include "ui/material_combo_edit.h"
#include "ui/message_box.h"
#include "ui/number_input.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The label of an input's field block.
QString label_of(const QWidget* input) {
    const QLabel* label = input->parentWidget()->findChild<QLabel*>();
    return label ? label->text() : QStringLiteral("<none>");
}

// The stored values of a cover as "header|value", in header order.
QStringList stored_values(sql::Connection& conn, int64_t cover_id) {
    // The inner join leaves out headers without a stored row, so a value that was never written,
    // or was deleted, is missing from the list. A value kept as empty text would still appear, as
    // "作者名|".
    return rows(conn, QStringLiteral("SELECT h.name, f.value FROM cover_fields f "
                                     "JOIN table_headers h ON h.id = f.header_id "
                                     "WHERE f.cover_id = %1 ORDER BY h.display_order")
                          .arg(cover_id));
}

// A cover without a picture reads as "1|NULL", as the expected lists in the tests spell it.
QStringList cover_rows(sql::Connection& conn) {
    return rows(conn, QStringLiteral("SELECT id, image_path FROM covers ORDER BY id"));
}

// Every entry of the image folder, hidden ones included, so a leftover staged copy shows.
QStringList image_folder_entries() {
    // The path is relative, so it means the folder inside the case's own working directory. A
    // folder that does not exist lists as empty, and tests that expect no picture therefore hold
    // whether or not the folder was ever created.
    return QDir(QStringLiteral("data/images"))
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                   QDir::Name);
}

// Builds the path text the way the editor is expected to record it in image_path, with the
// platform's separator. It is compared as text against the database and also used to open the
// file.
QString stored_picture(const QString& name) {
    return QStringLiteral("data") + QDir::separator() + QStringLiteral("images") +
           QDir::separator() + name;
}

// The target's folders are created first because QFile::open does not create them. A failed check
// in here returns from this helper and marks the test failed, but the calling test goes on with
// its next statement.
void write_file(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(file.write(content), content.size());
}

// The size matters more than the colour: callers pick widths and heights whose preview size is
// easy to work out, for example 600x300, which fits 300 wide as 300x150. The format is named
// explicitly, so the file is a PNG whatever its suffix.
void write_picture(const QString& path, int width, int height, Qt::GlobalColor colour) {
    QDir().mkpath(QFileInfo(path).path());
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QVERIFY(image.save(path, "PNG"));
}

// A small PNG file's bytes that carry `label`, so that two pictures can be told apart by
// their content.
QByteArray picture_bytes(const char* label) {
    // The pixels are the same for every label; the label travels as PNG text and changes just the
    // bytes. The same label has to give the same bytes on every call, because tests write a file
    // with one call and compare its content with the result of another.
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    image.setText(QStringLiteral("label"), QString::fromUtf8(label));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// strerror answers in the locale's encoding, hence fromLocal8Bit. Taking the text from the system
// keeps the expected message right under any locale.
QString error_text(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Each box as "title|text", with the kind of box first.
QStringList boxes() {
    // Reading takes the records away: load_failure reads its critical box once and then expects an
    // empty list. Each call therefore reports the boxes since the previous call, and a test that
    // skips a check passes the unread boxes on to its next one.
    QStringList result;
    for (const MessageBox::Shown& box : MessageBox::takeShown()) {
        QString kind;
        switch (box.icon) {
        case QMessageBox::Critical:
            kind = QStringLiteral("critical");
            break;
        case QMessageBox::Warning:
            kind = QStringLiteral("warning");
            break;
        default:
            kind = QStringLiteral("other");
        }
        result << kind + QLatin1Char('|') + box.title + QLatin1Char('|') + box.text;
    }
    return result;
}

// Counts the times a widget is shown.
class ShowCounter : public QObject {
public:
    int shows = 0;

protected:
    // Counts Show events for whatever object the filter is installed on and hands each event on,
    // so watching does not change how the widget behaves. The filter must outlive its use on the
    // dialog or be destroyed first, in which case Qt drops it.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show)
            ++shows;
        return QObject::eventFilter(watched, event);
    }
};

// Runs the editor modally; `action` runs once its loop is up. An editor still open afterwards
// is rejected, so a failing test never hangs.
int run_modal(DynamicCoverDialog& dialog, const std::function<void()>& action) {
    // The zero timer fires once an event loop runs, which here is the one inside exec(). If exec()
    // returns without starting a loop, `action` does not run, and the pending timer is dropped
    // with the dialog, its context object, so the captured reference is not used afterwards.
    QTimer::singleShot(0, &dialog, [&dialog, action] {
        action();
        // An action that has already closed the dialog leaves it hidden, and then its result stays
        // as it is. Without the check, a second reject() would overwrite an accepted result before
        // exec() returns it.
        if (dialog.isVisible())
            dialog.reject();
    });
    return dialog.exec();
}

} // namespace

// Qt Test runs init() before and cleanup() after every test function and every data row, so each
// case starts with a fresh store and working directory. Tests prepare the store, open an editor
// through editor(), fill it by header name and then judge it from four sides: the boxes shown, the
// dialog's result, the database rows and the image folder. Many call save() directly, without
// exec(); run_modal() is for those that need the modal loop.
class TestDynamicCoverDialog : public QObject {
    Q_OBJECT

private slots:
    void init() {
        // The working directory is set up before the store is created, so the store's whole life
        // lies inside it, and relative paths such as data/images belong to this case alone. The
        // answering modes must be on before an editor exists, since its constructor can already
        // show a box.
        m_dir.begin();
        MessageBox::setAnsweringMode(true);
        FileDialog::setAnsweringMode(true);
        m_store = std::make_unique<Store>();
    }
    void cleanup() {
        // Undoes init() with the store going first, while its directory is still in place. Editors
        // are locals of the test functions, so they are gone by now and do not outlive the store
        // they were built on. Qt Test calls this after a failed case too, so the answering modes
        // do not leak into the next one.
        m_store.reset();
        MessageBox::setAnsweringMode(false);
        FileDialog::setAnsweringMode(false);
        m_dir.end();
    }

    // A slot whose name ends in _data fills the rows for the slot of the same name without that
    // ending. Qt Test finds the pair by name, so the two must be renamed together.
    void material_combo_edit();
    void window_layout();
    void inputs_follow_header_catalogue();
    void choice_rule_data();
    void choice_rule();

    void load_fills_inputs();
    void load_count_data();
    void load_count();
    void load_failure_data();
    void load_failure();

    void required_check_data();
    void required_check();
    void required_number_in_fabric_box_data();
    void required_number_in_fabric_box();

    void new_cover_saved();
    void emptied_inputs_remove_values();
    void long_and_unusual_texts_data();
    void long_and_unusual_texts();
    void failed_save_then_retry_data();
    void failed_save_then_retry();

    void picture_chosen_saved_and_recorded();
    void preview_decodes_large_picture_scaled();
    void replacing_picture_data();
    void replacing_picture();
    void picture_copy_failure_data();
    void picture_copy_failure();
    void cancelled_file_dialog_changes_nothing();
    void cover_name_for_picture_data();
    void cover_name_for_picture();

    void data_updated_after_acceptance();
    void cancel_writes_nothing_data();
    void cancel_writes_nothing();

private:
    // These accessors reach through m_store, so they can be used just between init() and
    // cleanup(); outside that span the pointer is null.
    Database& db() { return m_store->db; }
    HeaderManager& hm() { return m_store->hm; }
    sql::Connection& conn() { return m_store->db.conn(); }

    // Without an id the editor opens for a new cover, with one for a stored cover. Inputs are
    // built and values loaded in the constructor, so changes to headers or stored values have to
    // be made before this call to be seen.
    std::unique_ptr<DynamicCoverDialog> editor(std::optional<int64_t> cover_id = std::nullopt) {
        return std::make_unique<DynamicCoverDialog>(m_store->db, m_store->hm, m_store->im,
                                                    cover_id);
    }

    // A stored cover with the given values ("header" -> text).
    int64_t stored_cover(const std::map<QString, QString>& values,
                         const std::optional<QString>& image_path = std::nullopt) {
        // Writes past the editor, so the values are stored exactly as given: " +7 " keeps its
        // blanks and can then show what the editor does with them. The cover is added without
        // values first because the values need its id.
        const int64_t id = db().add_cover(Cover{std::nullopt, image_path}, {});
        std::map<int64_t, QString> by_id;
        // Values are stored by header id, so each name must already be in the catalogue. Tests
        // that use メモ add that header before calling this.
        for (const auto& [name, value] : values)
            by_id[header_id(hm(), name)] = value;
        hm().set_multiple_field_values(id, by_id);
        return id;
    }

    PerCaseWorkingDir m_dir;
    // Declared after m_dir, so it is also destroyed before it should cleanup() not have released
    // it.
    std::unique_ptr<Store> m_store;
};

// ---- inputs ----

void TestDynamicCoverDialog::material_combo_edit() {
    // The expected list fixes both the wording and the order of the built-in fabrics, and
    // default_materials must match what the box shows. Order matters to other tests, which pick by
    // index: new_cover_saved takes index 0 and expects A&J ライクトロン.
    MaterialComboEdit box;
    QVERIFY(box.isEditable());
    QStringList items;
    for (int i = 0; i < box.count(); ++i)
        items << box.itemText(i);
    QCOMPARE(items,
             (QStringList{
                 QStringLiteral("A&J ライクトロン"), QStringLiteral("A&J ライクトロンリッチ"),
                 QStringLiteral("フレス アクアヴェール"), QStringLiteral("フレス アクアプレミア"),
                 QStringLiteral("しろもうふ 白桜"), QStringLiteral("しろもうふ 桜餅"),
                 QStringLiteral("国内ノーブランド品"), QStringLiteral("国外ノーブランド品")}));
    QCOMPARE(MaterialComboEdit::default_materials, items);
    // The box starts with no text although it has items. If the first item were preselected, a new
    // cover would be saved with a fabric that nobody chose.
    QCOMPARE(box.currentText(), QString());

    // Index 3 is the fourth item. The text set next is not in the list: it has to stay as free
    // text, and the count of 8 shows that it was not added as a ninth item.
    box.setCurrentIndex(3);
    QCOMPARE(box.currentText(), QStringLiteral("フレス アクアプレミア"));
    box.setCurrentText(QStringLiteral("綿 100%"));
    QCOMPARE(box.currentText(), QStringLiteral("綿 100%"));
    QCOMPARE(box.count(), 8);
}

void TestDynamicCoverDialog::window_layout() {
    // Checks the structure by position: the scroll area is item 0 of the dialog's layout and the
    // button row item 1. The buttons stay outside the scroll area, so they remain in view however
    // many headers there are.
    const auto adding = editor();
    QCOMPARE(adding->windowTitle(), QStringLiteral("カバーを追加"));
    QCOMPARE(adding->minimumSize(), QSize(400, 600));

    auto* layout = qobject_cast<QVBoxLayout*>(adding->layout());
    QVERIFY(layout);
    QCOMPARE(layout->count(), 2);
    auto* scroll_area = qobject_cast<QScrollArea*>(layout->itemAt(0)->widget());
    QVERIFY(scroll_area);
    QVERIFY(scroll_area->widgetResizable());
    QCOMPARE(scroll_area->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(scroll_area->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    auto* content_layout = qobject_cast<QVBoxLayout*>(scroll_area->widget()->layout());
    QVERIFY(content_layout);
    QCOMPARE(content_layout->spacing(), 10);
    // One block per header, then the picture area.
    QCOMPARE(content_layout->count(), 7);
    // A new store has six headers, which fill items 0 to 5, so the picture area is item 6. A
    // change to the initial headers shifts this index and the count of 7 above.
    QCOMPARE(content_layout->itemAt(6)->widget(), adding->image_label->parentWidget());

    // The buttons: save, then cancel, with no stretch.
    QLayout* buttons = layout->itemAt(1)->layout();
    QVERIFY(buttons);
    QCOMPARE(buttons->count(), 2);
    QCOMPARE(qobject_cast<QPushButton*>(buttons->itemAt(0)->widget())->text(),
             QStringLiteral("保存"));
    QCOMPARE(qobject_cast<QPushButton*>(buttons->itemAt(1)->widget())->text(),
             QStringLiteral("キャンセル"));

    QCOMPARE(adding->image_label->text(), QStringLiteral("画像: 未選択"));
    QVERIFY(button_with_text(adding->image_label->parentWidget(), QStringLiteral("画像を選択")));
    QCOMPARE(adding->preview_label->alignment(), Qt::Alignment(Qt::AlignCenter));
    QCOMPARE(adding->preview_label->minimumHeight(), 200);
    QVERIFY(adding->preview_label->pixmap().isNull());

    // The step holds once the area is laid out and its bar has a range.
    adding->show();
    // show() alone does not finish the layout; waiting for exposure processes the events that do.
    QVERIFY(QTest::qWaitForWindowExposed(adding.get()));
    QCOMPARE(scroll_area->verticalScrollBar()->singleStep(), 15);

    // Opening a stored cover differs here by its title. The check for boxes after it covers both
    // editors, since none were read earlier in the test.
    const auto editing = editor(stored_cover({{QStringLiteral("カバー名"), QStringLiteral("A")}}));
    QCOMPARE(editing->windowTitle(), QStringLiteral("カバーを編集"));
    QCOMPARE(boxes(), QStringList());
}

void TestDynamicCoverDialog::inputs_follow_header_catalogue() {
    // Three headers are added to the six of a new store, two of them then hidden. Hiding must not
    // take away the input: both 購入数 and 備考 are expected below, so hidden values can still be
    // edited.
    hm().add_header(QStringLiteral("メモ"), HeaderType::TEXT);
    const int64_t hidden_count = hm().add_header(QStringLiteral("購入数"), HeaderType::NUMBER);
    const int64_t hidden_text = hm().add_header(QStringLiteral("備考"), HeaderType::TEXT);
    hm().update_header_visibility(hidden_count, false);
    hm().update_header_visibility(hidden_text, false);
    // Positions count from zero, so 備考 comes second, straight after カバー名, and 作者名 moves to third.
    // This shows that inputs follow the display order and not the order in which headers were
    // added.
    hm().update_header_order(hidden_text, 1);

    const auto dialog = editor();

    QStringList shown;
    // field_widgets is walked in its own order, and each line reads "label|class|accessible
    // name|placeholder". The class name comes from the meta object and is therefore the exact
    // class, which tells a MaterialComboEdit from a plain combo box. Widgets other than line edits
    // have no placeholder here, so their lines end with the bar.
    for (const auto& [id, input] : dialog->field_widgets)
        shown << QStringLiteral("%1|%2|%3|%4")
                     .arg(label_of(input), QString::fromLatin1(input->metaObject()->className()),
                          input->accessibleName(),
                          qobject_cast<QLineEdit*>(input)
                              ? qobject_cast<QLineEdit*>(input)->placeholderText()
                              : QString());
    QCOMPARE(shown, (QStringList{
                        QStringLiteral("カバー名: *|QLineEdit|カバー名|必須項目"),
                        QStringLiteral("備考:|QLineEdit|備考|"),
                        QStringLiteral("作者名:|QLineEdit|作者名|"),
                        QStringLiteral("生地:|MaterialComboEdit|生地|"),
                        QStringLiteral("使用中:|NumberInput|使用中|"),
                        QStringLiteral("保管中 新品:|NumberInput|保管中 新品|"),
                        QStringLiteral("保管中 開封済み:|NumberInput|保管中 開封済み|"),
                        QStringLiteral("メモ:|QTextEdit|メモ|"),
                        QStringLiteral("購入数:|NumberInput|購入数|"),
                    }));
    // The list above compares titles; this part ties every input to the id of its header, in the
    // catalogue's order. A right title paired with a wrong id would store a value under another
    // header.
    std::vector<int64_t> ids;
    for (const TableHeader& header : hm().get_headers())
        ids.push_back(*header.id);
    std::vector<int64_t> input_ids;
    for (const auto& [id, input] : dialog->field_widgets)
        input_ids.push_back(id);
    QCOMPARE(input_ids, ids);
}

void TestDynamicCoverDialog::choice_rule_data() {
    // The rows spell out the order of the rule. The name 生地 wins over the type, so it gets the
    // fabric box even as a number. For メモ the type wins: as a number it becomes a NumberInput, as
    // text a QTextEdit. Otherwise the type decides. Names must match in full, so メモ2 is an
    // ordinary QLineEdit. A required header gains " *" on its label, and the placeholder belongs
    // to required line edits.
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("number");
    QTest::addColumn<bool>("required");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("placeholder");

    QTest::newRow("fabric of type number")
        << QStringLiteral("生地") << true << false << QStringLiteral("MaterialComboEdit")
        << QStringLiteral("生地:") << QString();
    QTest::newRow("required fabric")
        << QStringLiteral("生地") << false << true << QStringLiteral("MaterialComboEdit")
        << QStringLiteral("生地: *") << QString();
    QTest::newRow("memo of type number")
        << QStringLiteral("メモ") << true << false << QStringLiteral("NumberInput")
        << QStringLiteral("メモ:") << QString();
    QTest::newRow("required memo")
        << QStringLiteral("メモ") << false << true << QStringLiteral("QTextEdit")
        << QStringLiteral("メモ: *") << QString();
    QTest::newRow("required number")
        << QStringLiteral("個数") << true << true << QStringLiteral("NumberInput")
        << QStringLiteral("個数: *") << QString();
    QTest::newRow("required text")
        << QStringLiteral("シリーズ") << false << true << QStringLiteral("QLineEdit")
        << QStringLiteral("シリーズ: *") << QStringLiteral("必須項目");
    QTest::newRow("other text") << QStringLiteral("メモ2") << false << false
                                << QStringLiteral("QLineEdit") << QStringLiteral("メモ2:")
                                << QString();
}

void TestDynamicCoverDialog::choice_rule() {
    QFETCH(QString, name);
    QFETCH(bool, number);
    QFETCH(bool, required);
    QFETCH(QString, kind);
    QFETCH(QString, label);
    QFETCH(QString, placeholder);
    int64_t id = 0;
    // 生地 is already in a new store's catalogue, so its row is changed in place; the other names
    // are added. Either way `id` ends up naming the header under test.
    if (name == QStringLiteral("生地")) {
        id = header_id(hm(), name);
        conn().exec(QStringLiteral("UPDATE table_headers SET field_type = '%1' WHERE id = %2")
                        .arg(number ? QStringLiteral("number") : QStringLiteral("text"))
                        .arg(id)
                        .toStdString());
    } else {
        id = hm().add_header(name, number ? HeaderType::NUMBER : HeaderType::TEXT);
    }
    // add_header is given just a name and a type here, so the required flag is written straight to
    // the table. This has to happen before the editor is built, which is when the inputs and
    // labels are chosen.
    conn().exec(QStringLiteral("UPDATE table_headers SET is_required = %1 WHERE id = %2")
                    .arg(required ? 1 : 0)
                    .arg(id)
                    .toStdString());

    const auto dialog = editor();
    QWidget* input = input_for(*dialog, id);

    // Stops the case before the pointer is used. The class comparison that follows also decides
    // which of the blocks below applies, because each one runs for its own kind of input.
    QVERIFY(input);
    QCOMPARE(QString::fromLatin1(input->metaObject()->className()), kind);
    QCOMPARE(label_of(input), label);
    QCOMPARE(input->accessibleName(), name);
    if (auto* line_edit = qobject_cast<QLineEdit*>(input))
        QCOMPARE(line_edit->placeholderText(), placeholder);
    if (auto* number_input = qobject_cast<NumberInput*>(input)) {
        // A spin box's look, empty: a new cover has no value until one is typed.
        QCOMPARE(number_input->buttonSymbols(), QAbstractSpinBox::UpDownArrows);
        QCOMPARE(number_input->value(), QString());
        QCOMPARE(number_input->text(), QString());
    }
    if (auto* text_edit = qobject_cast<QTextEdit*>(input)) {
        QCOMPARE(text_edit->minimumHeight(), 100);
        QVERIFY(!text_edit->acceptRichText());
    }
    if (auto* box = qobject_cast<MaterialComboEdit*>(input))
        QCOMPARE(box->currentText(), QString());
}

// ---- loading ----

void TestDynamicCoverDialog::load_fills_inputs() {
    // The header has to exist before stored_cover looks it up by name. A new header goes to the
    // end of the order, which is why the memo is the last value in the list below.
    hm().add_header(QStringLiteral("メモ"), HeaderType::TEXT);
    write_picture(QStringLiteral("data/images/Mint.png"), 600, 300, Qt::blue);
    const int64_t id = stored_cover({{QStringLiteral("カバー名"), QStringLiteral("Mint")},
                                     {QStringLiteral("生地"), QStringLiteral("綿 100%")},
                                     {QStringLiteral("使用中"), QStringLiteral("3")},
                                     {QStringLiteral("メモ"), QStringLiteral("一行目\n二行目")}},
                                    stored_picture(QStringLiteral("Mint.png")));
    // A null value, written by other means.
    conn().exec(QStringLiteral("INSERT INTO cover_fields (cover_id, header_id, value) "
                               "VALUES (%1, %2, NULL)")
                    .arg(id)
                    .arg(header_id(hm(), QStringLiteral("作者名")))
                    .toStdString());

    const auto dialog = editor(id);

    QCOMPARE(boxes(), QStringList());
    QStringList values;
    for (const auto& [header, input] : dialog->field_widgets)
        values << DynamicCoverDialog::get_widget_value(input);
    // Seven values for six built-in headers and メモ. 作者名 has a row holding NULL, while the two 保管中
    // counts have no row at all; both cases must read as empty text and not be confused with "0".
    QCOMPARE(values, (QStringList{QStringLiteral("Mint"), QString(), QStringLiteral("綿 100%"),
                                  QStringLiteral("3"), QString(), QString(),
                                  QStringLiteral("一行目\n二行目")}));
    QCOMPARE(dialog->stored_image_path, stored_picture(QStringLiteral("Mint.png")));
    QCOMPARE(dialog->image_label->text(),
             QStringLiteral("画像: ") + stored_picture(QStringLiteral("Mint.png")));
    // The 600x300 picture fits a preview 300 wide at half its size, giving 300x150.
    QCOMPARE(dialog->preview_label->pixmap().size(), QSize(300, 150));
    // Loading a stored picture does not count as choosing one. If it did, the next save would
    // treat the cover's own picture as a new one to copy.
    QCOMPARE(dialog->new_image_path, std::optional<QString>());
}

void TestDynamicCoverDialog::load_count_data() {
    // `saved` differs from `stored` in the outer blanks alone: " +7 " becomes "+7", and the
    // ideographic space and tab around 42 go as well. Signs, leading zeros, trailing zeros and
    // exponents stay. The row of nines is longer than a 64-bit integer can hold and 1.50 would
    // lose its zero as a double, so a value has to travel as text from end to end.
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("saved");

    QTest::newRow("plain") << QStringLiteral("12") << QStringLiteral("12");
    QTest::newRow("blanks and plus sign") << QStringLiteral(" +7 ") << QStringLiteral("+7");
    QTest::newRow("ideographic spaces and tab")
        << QStringLiteral("\u3000 42\t") << QStringLiteral("42");
    QTest::newRow("leading zeros") << QStringLiteral("00012") << QStringLiteral("00012");
    QTest::newRow("zero") << QStringLiteral("0") << QStringLiteral("0");
    QTest::newRow("negative") << QStringLiteral("-3") << QStringLiteral("-3");
    QTest::newRow("minus zero") << QStringLiteral("-0") << QStringLiteral("-0");
    QTest::newRow("above 9999") << QStringLiteral("12000") << QStringLiteral("12000");
    QTest::newRow("far above 9999")
        << QStringLiteral("99999999999999999999999") << QStringLiteral("99999999999999999999999");
    QTest::newRow("decimal") << QStringLiteral("2.5") << QStringLiteral("2.5");
    QTest::newRow("exponent") << QStringLiteral("1e3") << QStringLiteral("1e3");
    QTest::newRow("trailing zeros") << QStringLiteral("1.50") << QStringLiteral("1.50");
}

// A stored number is shown and saved back as stored, whatever its size, sign or fraction
// (trimmed, as every input is).
void TestDynamicCoverDialog::load_count() {
    QFETCH(QString, stored);
    QFETCH(QString, saved);
    const int64_t id = stored_cover(
        {{QStringLiteral("カバー名"), QStringLiteral("Mint")}, {QStringLiteral("使用中"), stored}});

    const auto dialog = editor(id);
    QCOMPARE(boxes(), QStringList());
    // The input shows the stored text untouched, blanks included. Trimming happens on the way out,
    // so opening a cover does not alter how its value looks.
    QCOMPARE(qobject_cast<NumberInput*>(input_named(*dialog, QStringLiteral("使用中")))->text(),
             stored);
    // Called directly, with no exec() and no visible window. result(), the boxes and the stored
    // rows are enough to tell how it ended.
    dialog->save();

    QCOMPARE(boxes(), QStringList());
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    QCOMPARE(stored_values(conn(), id),
             (QStringList{QStringLiteral("カバー名|Mint"), QStringLiteral("使用中|") + saved}));
}

void TestDynamicCoverDialog::load_failure_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("message");

    // The editor puts this prefix before the reason. For the two store errors the reason is
    // SQLite's own wording, so these rows also show that it reaches the user unchanged.
    const QString prefix = QStringLiteral("データの読み込みに失敗しました: ");
    QTest::newRow("missing cover") << QStringLiteral("missing") << QString()
                                   << prefix + QStringLiteral("カバー情報が見つかりません");
    QTest::newRow("store error reading the values")
        << QStringLiteral("no values table") << QString()
        << prefix + QStringLiteral("no such table: cover_fields");
    QTest::newRow("store error listing the headers")
        << QStringLiteral("no headers table") << QString()
        << prefix + QStringLiteral("no such table: table_headers");
}

// The failure is shown at once; exec then ends rejected without showing the editor, and
// nothing has been written.
void TestDynamicCoverDialog::load_failure() {
    QFETCH(QString, kind);
    QFETCH(QString, stored);
    QFETCH(QString, message);
    int64_t id = stored_cover(
        {{QStringLiteral("カバー名"), QStringLiteral("Mint")}, {QStringLiteral("使用中"), stored}});
    // The store holds a single cover, so adding 100 to its id names one that does not exist. The
    // tables are dropped after the cover has been stored, since storing it needs them.
    if (kind == QStringLiteral("missing"))
        id += 100;
    else if (kind == QStringLiteral("no values table"))
        conn().exec("DROP TABLE cover_fields");
    else if (kind == QStringLiteral("no headers table"))
        conn().exec("DROP TABLE table_headers");
    // Taken after the damage is done, so the final comparison measures just what the editor itself
    // changes.
    const QStringList before = snapshot(conn());

    const auto dialog = editor(id);
    // Read before exec(), which proves that the constructor shows the box. The read also empties
    // the record, so the later check for no boxes means that exec() does not report the same
    // failure again.
    QCOMPARE(boxes(), QStringList{QStringLiteral("critical|エラー|") + message});

    // The filter is installed before exec() so that even a brief appearance of the window would be
    // counted. The action is empty, because no loop is expected to be there to run it.
    ShowCounter counter;
    dialog->installEventFilter(&counter);
    QSignalSpy updated(dialog.get(), &DynamicCoverDialog::data_updated);
    const int result = run_modal(*dialog, [] {});

    QCOMPARE(result, int(QDialog::Rejected));
    QCOMPARE(dialog->result(), int(QDialog::Rejected));
    QCOMPARE(counter.shows, 0);
    QCOMPARE(updated.count(), 0);
    QCOMPARE(boxes(), QStringList());
    QCOMPARE(snapshot(conn()), before);
}

// ---- validation ----

void TestDynamicCoverDialog::required_check_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("accepted");

    // An ideographic space, a tab and a line break count as blank, alone or mixed, so a name made
    // up of them is as missing as an empty one. In the last row the blanks are cut off and "Mint"
    // is stored.
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("blanks") << QStringLiteral("   ") << false;
    QTest::newRow("ideographic spaces") << QStringLiteral("\u3000\u3000") << false;
    QTest::newRow("mixed blanks") << QStringLiteral(" \u3000\t\n") << false;
    QTest::newRow("name between blanks") << QStringLiteral("\u3000 Mint \u3000") << true;
}

void TestDynamicCoverDialog::required_check() {
    QFETCH(QString, name);
    QFETCH(bool, accepted);
    const auto dialog = editor();
    QSignalSpy updated(dialog.get(), &DynamicCoverDialog::data_updated);
    set_named(*dialog, QStringLiteral("カバー名"), name);
    // Gives the rejected cases a valid value that could be written by mistake. The empty table
    // below then shows that one failing header holds back the others too.
    set_named(*dialog, QStringLiteral("作者名"), QStringLiteral("Ann"));

    dialog->save();

    if (accepted) {
        QCOMPARE(boxes(), QStringList());
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        QCOMPARE(updated.count(), 1);
        QCOMPARE(stored_values(conn(), *dialog->cover_id).first(), QStringLiteral("カバー名|Mint"));
    } else {
        QCOMPARE(boxes(), QStringList{QStringLiteral("warning|エラー|カバー名は必須項目です。")});
        // A QDialog starts out with Rejected as its result, so this says no more than that the
        // dialog was not accepted. The checks after it carry the proof: no cover row, no values
        // and still no cover id, which means validation comes before the cover is created.
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        QCOMPARE(updated.count(), 0);
        QCOMPARE(cover_rows(conn()), QStringList());
        QCOMPARE(rows(conn(), QStringLiteral("SELECT * FROM cover_fields")), QStringList());
        QCOMPARE(dialog->cover_id, std::optional<int64_t>());
    }
}

void TestDynamicCoverDialog::required_number_in_fabric_box_data() {
    QTest::addColumn<QString>("cover_name");
    QTest::addColumn<QString>("fabric");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("stored");

    QTest::newRow("not a number") << QStringLiteral("Mint") << QStringLiteral("綿")
                                  << QStringList{QStringLiteral(
                                         "warning|エラー|生地には数値を入力してください。")}
                                  << QString();
    QTest::newRow("empty") << QStringLiteral("Mint") << QStringLiteral("\u3000")
                           << QStringList{QStringLiteral("warning|エラー|生地は必須項目です。")}
                           << QString();
    QTest::newRow("decimal between blanks")
        << QStringLiteral("Mint") << QStringLiteral(" 12.5\u3000") << QStringList()
        << QStringLiteral("生地|12.5");
    // Validation stops at the first failing header.
    QTest::newRow("first failure only")
        << QString() << QStringLiteral("綿")
        << QStringList{QStringLiteral("warning|エラー|カバー名は必須項目です。")} << QString();
}

void TestDynamicCoverDialog::required_number_in_fabric_box() {
    QFETCH(QString, cover_name);
    QFETCH(QString, fabric);
    QFETCH(QStringList, shown);
    QFETCH(QString, stored);
    // Makes 生地 a required number before the editor reads the catalogue.
    conn().exec("UPDATE table_headers SET field_type = 'number', is_required = 1 "
                "WHERE name = '生地'");
    const auto dialog = editor();
    set_named(*dialog, QStringLiteral("カバー名"), cover_name);
    set_named(*dialog, QStringLiteral("生地"), fabric);

    dialog->save();

    QCOMPARE(boxes(), shown);
    // An empty `stored` marks the rows that must be refused, where no cover may exist afterwards.
    // The box comparison above already checks that exactly one warning, or none, was shown.
    if (stored.isEmpty()) {
        QCOMPARE(cover_rows(conn()), QStringList());
    } else {
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        QVERIFY(stored_values(conn(), *dialog->cover_id).contains(stored));
    }
}

// ---- saving ----

void TestDynamicCoverDialog::new_cover_saved() {
    // With one cover already stored, the new one must be added beside it: its id is other + 1 and
    // its display order 1, following the first cover's 0.
    const int64_t other = stored_cover({{QStringLiteral("カバー名"), QStringLiteral("Other")}});
    const auto dialog = editor();
    QSignalSpy updated(dialog.get(), &DynamicCoverDialog::data_updated);
    set_named(*dialog, QStringLiteral("カバー名"), QStringLiteral("Mint"));
    auto* fabric = qobject_cast<QComboBox*>(input_named(*dialog, QStringLiteral("生地")));
    // Picks from the list instead of typing. The item's text is stored, not its index.
    fabric->setCurrentIndex(0);
    set_named(*dialog, QStringLiteral("使用中"), QStringLiteral("2"));

    dialog->save();

    QCOMPARE(boxes(), QStringList());
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    QCOMPARE(updated.count(), 1);
    // A successful save leaves the new id in the editor, which is how the tests find the row that
    // was written.
    QCOMPARE(dialog->cover_id, std::optional<int64_t>(other + 1));
    QCOMPARE(rows(conn(), QStringLiteral("SELECT id, image_path, display_order FROM covers")),
             (QStringList{QStringLiteral("%1|NULL|0").arg(other),
                          QStringLiteral("%1|NULL|1").arg(other + 1)}));
    // Only what was entered is written: neither the empty author nor the empty counts.
    QCOMPARE(stored_values(conn(), other + 1),
             (QStringList{QStringLiteral("カバー名|Mint"), QStringLiteral("生地|A&J ライクトロン"),
                          QStringLiteral("使用中|2")}));
    // Without a chosen picture the save leaves image_path NULL and puts nothing into the image
    // folder.
    QCOMPARE(image_folder_entries(), QStringList());
}

void TestDynamicCoverDialog::emptied_inputs_remove_values() {
    hm().add_header(QStringLiteral("メモ"), HeaderType::TEXT);
    // Gives each kind of input a stored value to lose: line edit, fabric box, number and memo. The
    // second cover has an author as well, so a delete that forgot to limit itself to one cover
    // would show there.
    const int64_t id = stored_cover({{QStringLiteral("カバー名"), QStringLiteral("Mint")},
                                     {QStringLiteral("作者名"), QStringLiteral("Ann")},
                                     {QStringLiteral("生地"), QStringLiteral("綿")},
                                     {QStringLiteral("使用中"), QStringLiteral("4")},
                                     {QStringLiteral("メモ"), QStringLiteral("memo")}});
    const int64_t kept = stored_cover({{QStringLiteral("カバー名"), QStringLiteral("Kept")},
                                       {QStringLiteral("作者名"), QStringLiteral("Bob")}});
    const auto dialog = editor(id);
    // One input is emptied outright and the others get blanks of several sorts. Trimming turns
    // each into empty text, and an optional header with empty text must lose its stored value.
    set_named(*dialog, QStringLiteral("作者名"), QString());
    set_named(*dialog, QStringLiteral("生地"), QStringLiteral("\u3000 "));
    set_named(*dialog, QStringLiteral("メモ"), QStringLiteral(" \n\u3000"));
    set_named(*dialog, QStringLiteral("使用中"), QStringLiteral("\u3000"));

    dialog->save();

    QCOMPARE(boxes(), QStringList());
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    // The rows are gone, not blanked: a value set to empty text would still be listed, for example
    // as "生地|".
    QCOMPARE(stored_values(conn(), id), QStringList{QStringLiteral("カバー名|Mint")});
    QCOMPARE(stored_values(conn(), kept),
             (QStringList{QStringLiteral("カバー名|Kept"), QStringLiteral("作者名|Bob")}));
}

void TestDynamicCoverDialog::long_and_unusual_texts_data() {
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("paste");
    QTest::addColumn<QString>("stored");

    // 100000 characters is far beyond the 32767 that a QLineEdit accepts by default, so a limit
    // left in place would cut the text. The characters cycle through 80 neighbours from あ, each
    // one UTF-16 unit, so a lost or repeated piece changes the text and not just its length.
    QString long_text;
    for (int i = 0; i < 100000; ++i)
        long_text += QChar(u'あ' + i % 80);
    QTest::newRow("long single-line text")
        << QStringLiteral("作者名") << long_text << false << long_text;
    QTest::newRow("long fabric") << QStringLiteral("生地") << long_text << false << long_text;
    QTest::newRow("long memo") << QStringLiteral("メモ") << long_text << false << long_text;
    // The line breaks come in through the clipboard, as a user would bring them. They must survive
    // with "\r\n" intact; just the outer blanks are removed.
    QTest::newRow("line breaks pasted into a single-line input")
        << QStringLiteral("作者名") << QStringLiteral(" first\nsecond\r\nthird\u3000") << true
        << QStringLiteral("first\nsecond\r\nthird");
    // QTextEdit::toPlainText turns a no-break space into a plain blank and U+2028 into a line
    // feed. The memo's value has to be read in a way that keeps both characters, or a plain open
    // and save would change the text.
    QTest::newRow("memo with no-break spaces and line breaks")
        << QStringLiteral("メモ") << QStringLiteral("a\u00a0b\nc\u2028d") << false
        << QStringLiteral("a\u00a0b\nc\u2028d");
    // Both leading characters take two UTF-16 units each. Trimming must stop right before the
    // first pair and leave the pairs whole.
    QTest::newRow("cover name outside the BMP with emoji")
        << QStringLiteral("カバー名") << QStringLiteral("\u3000\U0002000B\U0001F600カバー ")
        << false << QStringLiteral("\U0002000B\U0001F600カバー");
}

// Saved and read back exactly, trimmed.
void TestDynamicCoverDialog::long_and_unusual_texts() {
    QFETCH(QString, header);
    QFETCH(QString, typed);
    QFETCH(bool, paste);
    QFETCH(QString, stored);
    hm().add_header(QStringLiteral("メモ"), HeaderType::TEXT);
    const auto dialog = editor();
    // カバー名 is required, so rows that test another header need a name for the save to go through.
    // The row that tests the name itself sets it below.
    if (header != QStringLiteral("カバー名"))
        set_named(*dialog, QStringLiteral("カバー名"), QStringLiteral("Mint"));
    if (paste) {
        // paste() reads the application's clipboard, so the text has to be placed there first.
        QApplication::clipboard()->setText(typed);
        qobject_cast<QLineEdit*>(input_named(*dialog, header))->paste();
    } else {
        set_named(*dialog, header, typed);
    }

    dialog->save();
    QCOMPARE(boxes(), QStringList());
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    const int64_t id = *dialog->cover_id;
    QCOMPARE(hm().get_field_value(id, header_id(hm(), header)), std::optional<QString>(stored));

    // A second editor on the same cover repeats the trip: load, show, save without touching
    // anything. The stored value must come back identical, which catches changes made while
    // loading that a single save would not reveal.
    const auto reopened = editor(id);
    QCOMPARE(boxes(), QStringList());
    QCOMPARE(DynamicCoverDialog::get_widget_value(input_named(*reopened, header)), stored);
    reopened->save();
    QCOMPARE(hm().get_field_value(id, header_id(hm(), header)), std::optional<QString>(stored));
}

void TestDynamicCoverDialog::failed_save_then_retry_data() {
    QTest::addColumn<bool>("existing");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("message");

    // "boom" is the text raised by the trigger below, and the other message is SQLite's for a
    // broken reference. Both must appear after the editor's own prefix.
    const QString boom = QStringLiteral("保存中にエラーが発生しました: boom");
    const QString commit =
        QStringLiteral("保存中にエラーが発生しました: FOREIGN KEY constraint failed");
    QTest::newRow("new cover, values refused") << false << QStringLiteral("values") << boom;
    QTest::newRow("new cover, commit refused") << false << QStringLiteral("commit") << commit;
    QTest::newRow("cover with picture, values refused") << true << QStringLiteral("values") << boom;
    QTest::newRow("cover with picture, commit refused")
        << true << QStringLiteral("commit") << commit;
}

// A save that fails keeps the cover it created, the old picture and no copy; the next save in
// the same editor writes to that cover.
void TestDynamicCoverDialog::failed_save_then_retry() {
    QFETCH(bool, existing);
    QFETCH(QString, failure);
    QFETCH(QString, message);
    std::optional<int64_t> id;
    QString old_path;
    if (existing) {
        // The stored picture already has the name that the new one will need, since the cover is
        // still called Mint. The new file therefore has to replace the old one, and the old one
        // has to survive a save that fails.
        write_file(QStringLiteral("data/images/Mint.png"), picture_bytes("old picture"));
        old_path = stored_picture(QStringLiteral("Mint.png"));
        id = stored_cover({{QStringLiteral("カバー名"), QStringLiteral("Mint")},
                           {QStringLiteral("作者名"), QStringLiteral("Ann")}},
                          old_path);
    }
    // Written for new and existing covers alike, so each row has a picture waiting when the save
    // fails.
    write_file(QStringLiteral("picked/new.png"), picture_bytes("new picture"));

    const auto dialog = editor(id);
    QSignalSpy updated(dialog.get(), &DynamicCoverDialog::data_updated);
    set_named(*dialog, QStringLiteral("カバー名"), QStringLiteral("Mint"));
    set_named(*dialog, QStringLiteral("作者名"), QStringLiteral("Bob"));
    FileDialog::setNextFileName(QStringLiteral("picked/new.png"));
    dialog->select_image();

    // The obstacles are put up after the cover was stored and the picture chosen, so they meet
    // just the save. The first trigger refuses a value at its INSERT. The second lets the INSERT
    // through but adds a guard row pointing at parent 1, which does not exist because guard_parent
    // is empty; as the reference is deferred, SQLite complains at COMMIT. Together they cover a
    // failure inside the transaction and one at its very end.
    if (failure == QStringLiteral("values")) {
        conn().exec("CREATE TRIGGER refuse_values BEFORE INSERT ON cover_fields "
                    "BEGIN SELECT RAISE(ABORT, 'boom'); END");
    } else {
        // A deferred reference that is broken makes the COMMIT itself fail.
        conn().exec("PRAGMA foreign_keys = ON;"
                    "CREATE TABLE guard_parent (id INTEGER PRIMARY KEY);"
                    "CREATE TABLE guard (parent INTEGER REFERENCES guard_parent(id) "
                    "DEFERRABLE INITIALLY DEFERRED);"
                    "CREATE TRIGGER refuse_values AFTER INSERT ON cover_fields "
                    "BEGIN INSERT INTO guard VALUES (1); END");
    }
    // Holds Ann's rows for the existing cover and nothing for a new one. The same list after the
    // save shows that the values were rolled back as a whole.
    const QStringList values_before = rows(conn(), QStringLiteral("SELECT * FROM cover_fields"));

    dialog->save();

    QCOMPARE(boxes(), QStringList{QStringLiteral("critical|エラー|") + message});
    QCOMPARE(dialog->result(), int(QDialog::Rejected));
    QCOMPARE(updated.count(), 0);
    // The id is present even for a new cover, although its save failed. The editor needs it so
    // that the retry writes to this cover and does not create a second one.
    QVERIFY(dialog->cover_id.has_value());
    const int64_t saved_id = *dialog->cover_id;
    // A new cover stays; its picture path and values are not written, nor are an edited
    // cover's changes; the old picture is untouched and no copy is left.
    QCOMPARE(cover_rows(conn()), QStringList{QStringLiteral("%1|%2").arg(saved_id).arg(
                                     existing ? old_path : QStringLiteral("NULL"))});
    QCOMPARE(rows(conn(), QStringLiteral("SELECT * FROM cover_fields")), values_before);
    // Hidden entries are listed too, so a staged copy left behind by the failure would appear
    // here.
    QCOMPARE(image_folder_entries(),
             existing ? QStringList{QStringLiteral("Mint.png")} : QStringList());
    if (existing)
        QCOMPARE(file_bytes(old_path), picture_bytes("old picture"));
    // The typed text stays in the inputs, so the user can try again without entering it once more.
    QCOMPARE(DynamicCoverDialog::get_widget_value(input_named(*dialog, QStringLiteral("作者名"))),
             QStringLiteral("Bob"));

    // Clears both kinds of obstacle with one statement: each branch named its trigger
    // refuse_values. The guard tables may stay, since nothing inserts into them any longer.
    conn().exec("DROP TRIGGER refuse_values; PRAGMA foreign_keys = OFF");
    // Nothing is entered or chosen again before this call. The retry must still know the picked
    // picture, as the new path and content below show, and it must leave one cover row, with the
    // id from the first attempt.
    dialog->save();

    QCOMPARE(boxes(), QStringList());
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    QCOMPARE(updated.count(), 1);
    QCOMPARE(dialog->cover_id, std::optional<int64_t>(saved_id));
    QCOMPARE(cover_rows(conn()), QStringList{QStringLiteral("%1|%2").arg(saved_id).arg(
                                     stored_picture(QStringLiteral("Mint.png")))});
    // The name and author come first in display order, so the first two entries are enough here.
    QCOMPARE(stored_values(conn(), saved_id).mid(0, 2),
             (QStringList{QStringLiteral("カバー名|Mint"), QStringLiteral("作者名|Bob")}));
    // The new picture takes the name Mint.png itself. A second file with a varied name beside it
    // would mean that the old one had not been replaced.
    QCOMPARE(image_folder_entries(), QStringList{QStringLiteral("Mint.png")});
    QCOMPARE(file_bytes(QStringLiteral("data/images/Mint.png")), picture_bytes("new picture"));
}

// ---- the picture ----

void TestDynamicCoverDialog::picture_chosen_saved_and_recorded() {
    // 600x400 halves to 300x200 for the preview. The file's bytes are kept to show later that
    // saving copies the file as it is and does not decode and write it again.
    write_picture(QStringLiteral("pics/photo.png"), 600, 400, Qt::red);
    const QByteArray content = file_bytes(QStringLiteral("pics/photo.png"));
    const auto dialog = editor();
    set_named(*dialog, QStringLiteral("カバー名"), QStringLiteral("Mint"));
    // Queues the answer for one file dialog; with no name queued the dialog counts as cancelled.
    // It has to be set before select_image() asks.
    FileDialog::setNextFileName(QStringLiteral("pics/photo.png"));

    dialog->select_image();

    // Takes the record of what the editor asked for: one dialog, its caption, no starting folder
    // and the filter.
    const std::vector<FileDialog::Asked> asked = FileDialog::takeAsked();
    QCOMPARE(asked.size(), size_t(1));
    QCOMPARE(asked[0].caption, QStringLiteral("画像を選択"));
    QCOMPARE(asked[0].directory, QString());
    // The long-standing patterns first; every other readable format follows them.
    QVERIFY2(asked[0].filter.startsWith(QStringLiteral("画像ファイル (*.jpg *.jpeg *.png *.gif")),
             qPrintable(asked[0].filter));
    QCOMPARE(dialog->image_label->text(), QStringLiteral("画像: pics/photo.png"));
    // Until the save, the choice lives in the editor alone, as a path to the original file. The
    // copy is made from that path at saving time, so the file has to be there then.
    QCOMPARE(dialog->new_image_path, std::optional<QString>(QStringLiteral("pics/photo.png")));
    QCOMPARE(dialog->preview_label->pixmap().size(), QSize(300, 200));
    // Nothing is copied before saving.
    QCOMPARE(image_folder_entries(), QStringList());

    dialog->save();

    QCOMPARE(boxes(), QStringList());
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    QCOMPARE(cover_rows(conn()), QStringList{QStringLiteral("%1|%2")
                                                 .arg(*dialog->cover_id)
                                                 .arg(stored_picture(QStringLiteral("Mint.png")))});
    QCOMPARE(image_folder_entries(), QStringList{QStringLiteral("Mint.png")});
    // The copy is named after the cover, not after photo.png, and matches the source byte for
    // byte. The source itself stays where it was.
    QCOMPARE(file_bytes(QStringLiteral("data/images/Mint.png")), content);
    QCOMPARE(file_bytes(QStringLiteral("pics/photo.png")), content);
}

// A picture far larger than the preview is decoded at the preview's size: it shows even under
// an allocation limit that its full size would exceed.
void TestDynamicCoverDialog::preview_decodes_large_picture_scaled() {
    write_picture(QStringLiteral("pics/large.png"), 3000, 1500, Qt::green);
    // The limit is a setting of the whole process, so it is remembered and put back. At four bytes
    // a pixel, 3000x1500 needs 18,000,000 bytes, about 17 MB against the 4 allowed, while the
    // 300x150 preview needs 180,000. The picture is written before the limit is lowered.
    const int previous_limit = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(4); // megabytes; the full picture needs about 17
    const auto dialog = editor();
    FileDialog::setNextFileName(QStringLiteral("pics/large.png"));

    dialog->select_image();
    // Restored before the first comparison, because a failing QCOMPARE returns from the test and
    // would leave the low limit in force for the cases that follow.
    QImageReader::setAllocationLimit(previous_limit);

    QCOMPARE(dialog->preview_label->pixmap().size(), QSize(300, 150));
    QCOMPARE(dialog->image_label->text(), QStringLiteral("画像: pics/large.png"));
}

void TestDynamicCoverDialog::replacing_picture_data() {
    QTest::addColumn<QString>("picked");
    QTest::addColumn<QString>("cover_name");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QByteArray>("content");

    // The copy's name comes from the cover name, so a renamed cover gets Berry.png and Mint.png
    // goes away. In the last row the user picks the file that is already stored: it must keep both
    // its name and its content, although the cover is now called Berry, and must not be deleted as
    // the old picture.
    QTest::newRow("same cover name takes the old name")
        << QStringLiteral("picked/new.png") << QStringLiteral("Mint") << QStringLiteral("Mint.png")
        << picture_bytes("new picture");
    QTest::newRow("renamed cover") << QStringLiteral("picked/new.png") << QStringLiteral("Berry")
                                   << QStringLiteral("Berry.png") << picture_bytes("new picture");
    QTest::newRow("stored file picked again")
        << QStringLiteral("data/images/Mint.png") << QStringLiteral("Berry")
        << QStringLiteral("Mint.png") << picture_bytes("old picture");
}

void TestDynamicCoverDialog::replacing_picture() {
    QFETCH(QString, picked);
    QFETCH(QString, cover_name);
    QFETCH(QString, expected);
    QFETCH(QByteArray, content);
    write_file(QStringLiteral("data/images/Mint.png"), picture_bytes("old picture"));
    write_file(QStringLiteral("picked/new.png"), picture_bytes("new picture"));
    const int64_t id = stored_cover({{QStringLiteral("カバー名"), QStringLiteral("Mint")}},
                                    stored_picture(QStringLiteral("Mint.png")));
    const auto dialog = editor(id);
    set_named(*dialog, QStringLiteral("カバー名"), cover_name);
    FileDialog::setNextFileName(picked);
    dialog->select_image();

    // Captures just the save. A picture that cannot be stored is reported on standard output, as
    // picture_copy_failure checks, so no lines here means that the replacement went through
    // without a complaint.
    StdoutCapture capture;
    dialog->save();
    const QStringList lines = capture.lines();

    QCOMPARE(lines, QStringList());
    QCOMPARE(boxes(), QStringList());
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    QCOMPARE(cover_rows(conn()),
             QStringList{QStringLiteral("%1|%2").arg(id).arg(stored_picture(expected))});
    // Exactly one file is left in each case: the replaced picture is removed and no staged copy
    // remains.
    QCOMPARE(image_folder_entries(), QStringList{expected});
    QCOMPARE(file_bytes(stored_picture(expected)), content);
}

void TestDynamicCoverDialog::picture_copy_failure_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("error");

    // Each way of breaking the file is paired with the errno the system gives for it: a missing
    // file, a folder where a file should be, and a file without read permission.
    QTest::newRow("vanished before saving") << QStringLiteral("vanished") << ENOENT;
    QTest::newRow("a folder") << QStringLiteral("folder") << EISDIR;
    QTest::newRow("unreadable") << QStringLiteral("unreadable") << EACCES;
}

// The values are saved and the editor accepted; the stored picture stays and the user is told.
void TestDynamicCoverDialog::picture_copy_failure() {
    QFETCH(QString, kind);
    QFETCH(int, error);
    // Permission bits do not stop the superuser from reading, so the copy would succeed and the
    // case would have nothing to check.
    if (kind == QStringLiteral("unreadable") && ::geteuid() == 0)
        QSKIP("the superuser reads any file");
    write_file(QStringLiteral("data/images/Mint.png"), picture_bytes("old picture"));
    const int64_t id = stored_cover({{QStringLiteral("カバー名"), QStringLiteral("Mint")}},
                                    stored_picture(QStringLiteral("Mint.png")));
    const QString picked = QStringLiteral("picked/new.png");
    write_file(picked, picture_bytes("new picture"));

    const auto dialog = editor(id);
    QSignalSpy updated(dialog.get(), &DynamicCoverDialog::data_updated);
    set_named(*dialog, QStringLiteral("作者名"), QStringLiteral("Ann"));
    FileDialog::setNextFileName(picked);
    dialog->select_image();
    // Confirms that the choice itself worked, so the failure that follows belongs to the save.
    QCOMPARE(dialog->image_label->text(), QStringLiteral("画像: ") + picked);
    // The file changes after it was chosen.
    if (kind != QStringLiteral("unreadable"))
        QVERIFY(QFile::remove(picked));
    // The folder takes the removed file's exact path, so the editor still finds something there,
    // but not something it can read as a file. For the unreadable case the file stays and loses
    // all its permission bits.
    if (kind == QStringLiteral("folder"))
        QVERIFY(QDir().mkpath(picked));
    else if (kind == QStringLiteral("unreadable"))
        QCOMPARE(::chmod("picked/new.png", 0), 0);

    StdoutCapture capture;
    dialog->save();
    const QStringList lines = capture.lines();

    // The failure goes to two places with different detail: one line on standard output, which
    // needs just to contain the system's reason, and a box whose text is compared in full.
    QCOMPARE(lines.size(), 1);
    const QString reason = lines[0].mid(QStringLiteral("画像の保存に失敗: ").size());
    QVERIFY2(lines[0].startsWith(QStringLiteral("画像の保存に失敗: ")), qPrintable(lines[0]));
    QVERIFY2(reason.contains(error_text(error)), qPrintable(reason));
    // The box names the file and gives the system's reason, without the library's wording.
    QCOMPARE(boxes(), QStringList{QStringLiteral("warning|エラー|画像の保存に失敗しました: ") +
                                  picked + QStringLiteral(": ") + error_text(error)});
    // A lost picture does not undo the rest: the dialog is accepted, data_updated is emitted once
    // and the author is stored. This differs from a failed write of the values, which leaves the
    // editor open for a retry.
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    QCOMPARE(updated.count(), 1);
    QCOMPARE(cover_rows(conn()), QStringList{QStringLiteral("%1|%2").arg(id).arg(
                                     stored_picture(QStringLiteral("Mint.png")))});
    QVERIFY(stored_values(conn(), id).contains(QStringLiteral("作者名|Ann")));
    // The old picture is still there under its name, with its content unchanged and no partial
    // copy beside it.
    QCOMPARE(image_folder_entries(), QStringList{QStringLiteral("Mint.png")});
    QCOMPARE(file_bytes(QStringLiteral("data/images/Mint.png")), picture_bytes("old picture"));
}

// Cancelling the file dialog changes nothing, and saving without a new picture copies nothing
// and keeps the stored path.
void TestDynamicCoverDialog::cancelled_file_dialog_changes_nothing() {
    write_picture(QStringLiteral("data/images/Mint.png"), 50, 100, Qt::red);
    const int64_t id = stored_cover({{QStringLiteral("カバー名"), QStringLiteral("Mint")}},
                                    stored_picture(QStringLiteral("Mint.png")));
    const auto dialog = editor(id);
    const QString label = dialog->image_label->text();
    // The cache key identifies a pixmap's content. An equal key after the cancelled dialog means
    // that the preview was left alone, not cleared and loaded again at the same size.
    const qint64 shown_picture = dialog->preview_label->pixmap().cacheKey();
    // Small pictures are enlarged: for 50x100 the height sets the limit, 300 / 100 = 3, so the
    // preview is 150x300.
    QCOMPARE(dialog->preview_label->pixmap().size(), QSize(150, 300));

    dialog->select_image(); // no name queued: cancelled

    QCOMPARE(FileDialog::takeAsked().size(), size_t(1));
    QCOMPARE(dialog->image_label->text(), label);
    QCOMPARE(dialog->preview_label->pixmap().cacheKey(), shown_picture);
    QCOMPARE(dialog->new_image_path, std::optional<QString>());

    // Renaming the cover alone must not rename its picture. The file and the stored path both stay
    // Mint.png, because the file name is worked out just when a new picture is saved.
    set_named(*dialog, QStringLiteral("カバー名"), QStringLiteral("Berry"));
    dialog->save();

    QCOMPARE(boxes(), QStringList());
    QCOMPARE(cover_rows(conn()), QStringList{QStringLiteral("%1|%2").arg(id).arg(
                                     stored_picture(QStringLiteral("Mint.png")))});
    QCOMPARE(image_folder_entries(), QStringList{QStringLiteral("Mint.png")});
}

void TestDynamicCoverDialog::cover_name_for_picture_data() {
    QTest::addColumn<QString>("catalogue_change");
    QTest::addColumn<QString>("cover_name");
    QTest::addColumn<QString>("expected");

    // Outer blanks are cut off and the one inside becomes an underscore. The other rows separate
    // two fallbacks: "unnamed" when the catalogue has no system header called カバー名, and
    // "unnamed_cover" when it has one but the name is blank. The last row lifts the required flag,
    // since validation would otherwise stop the save.
    QTest::newRow("trimmed cover name")
        << QString() << QStringLiteral("\u3000My Cover ") << QStringLiteral("My_Cover.png");
    QTest::newRow("no header named カバー名")
        << QStringLiteral("UPDATE table_headers SET name = 'タイトル' WHERE name = 'カバー名'")
        << QStringLiteral("Mint") << QStringLiteral("unnamed.png");
    QTest::newRow("カバー名 not a system header")
        << QStringLiteral("UPDATE table_headers SET is_system = 0 WHERE name = 'カバー名'")
        << QStringLiteral("Mint") << QStringLiteral("unnamed.png");
    QTest::newRow("empty name")
        << QStringLiteral("UPDATE table_headers SET is_required = 0 WHERE name = 'カバー名'")
        << QStringLiteral(" ") << QStringLiteral("unnamed_cover.png");
}

void TestDynamicCoverDialog::cover_name_for_picture() {
    QFETCH(QString, catalogue_change);
    QFETCH(QString, cover_name);
    QFETCH(QString, expected);
    // The catalogue is changed before the editor is built on it.
    if (!catalogue_change.isEmpty())
        conn().exec(catalogue_change.toStdString());
    write_picture(QStringLiteral("pics/photo.png"), 10, 10, Qt::red);
    const auto dialog = editor();
    // Takes the first input by position, because one of the rows renames the header and a lookup
    // by カバー名 would not find it.
    set_input(dialog->field_widgets.front().second, cover_name);
    FileDialog::setNextFileName(QStringLiteral("pics/photo.png"));
    dialog->select_image();

    dialog->save();

    QCOMPARE(boxes(), QStringList());
    QCOMPARE(image_folder_entries(), QStringList{expected});
    QCOMPARE(
        cover_rows(conn()),
        QStringList{QStringLiteral("%1|%2").arg(*dialog->cover_id).arg(stored_picture(expected))});
}

// ---- ending ----

void TestDynamicCoverDialog::data_updated_after_acceptance() {
    const auto dialog = editor();
    set_named(*dialog, QStringLiteral("カバー名"), QStringLiteral("Mint"));
    bool returned = false;
    QList<QStringList> seen;
    // Records the state at the moment of the signal: the dialog's result, whether it is still
    // visible, whether exec() has returned, and the number of covers stored.
    connect(dialog.get(), &DynamicCoverDialog::data_updated, this, [&] {
        seen << QStringList{QString::number(dialog->result()),
                            dialog->isVisible() ? QStringLiteral("visible")
                                                : QStringLiteral("closed"),
                            returned ? QStringLiteral("after exec") : QStringLiteral("in exec"),
                            QString::number(cover_rows(conn()).size())};
    });

    // Clicks the real button inside the modal loop, so the whole path from click to accepted
    // dialog is covered. A failing QVERIFY returns from this lambda alone; run_modal then rejects
    // the open editor and the comparison below fails.
    const int result = run_modal(*dialog, [&] {
        QVERIFY(dialog->isVisible());
        button_with_text(dialog.get(), QStringLiteral("保存"))->click();
    });
    returned = true;

    QCOMPARE(result, int(QDialog::Accepted));
    // One entry means one emission. By then the dialog is accepted and hidden and the cover can be
    // read from the store, so a listener may reload at once; the signal still comes before exec()
    // returns.
    QCOMPARE(seen,
             (QList<QStringList>{{QString::number(QDialog::Accepted), QStringLiteral("closed"),
                                  QStringLiteral("in exec"), QStringLiteral("1")}}));
    QCOMPARE(boxes(), QStringList());
}

void TestDynamicCoverDialog::cancel_writes_nothing_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("cancel button") << QStringLiteral("button");
    QTest::newRow("escape key") << QStringLiteral("escape");
    QTest::newRow("window closed") << QStringLiteral("close");
}

void TestDynamicCoverDialog::cancel_writes_nothing() {
    QFETCH(QString, how);
    write_picture(QStringLiteral("pics/photo.png"), 10, 10, Qt::red);
    const int64_t id = stored_cover({{QStringLiteral("カバー名"), QStringLiteral("Mint")}});
    // Taken after the cover is stored, so it is the state that every cancelled editor has to leave
    // behind.
    const QStringList before = snapshot(conn());
    // Runs the same steps for a new cover and for the stored one. Both passes share the snapshot,
    // so a write in either shows up at the end.
    for (const std::optional<int64_t>& cover : {std::optional<int64_t>(), std::optional(id)}) {
        const auto dialog = editor(cover);
        QSignalSpy updated(dialog.get(), &DynamicCoverDialog::data_updated);
        // Text, a count and a picture are all changed before leaving, so each has something to
        // lose. No question about unsaved changes is expected, as the check for boxes after the
        // loop shows.
        set_named(*dialog, QStringLiteral("カバー名"), QStringLiteral("Changed"));
        set_named(*dialog, QStringLiteral("使用中"), QStringLiteral("5"));
        FileDialog::setNextFileName(QStringLiteral("pics/photo.png"));
        dialog->select_image();

        const int result = run_modal(*dialog, [&] {
            // All three ways out are taken while the modal loop runs and must end in the same
            // Rejected result, without data_updated.
            if (how == QStringLiteral("button"))
                button_with_text(dialog.get(), QStringLiteral("キャンセル"))->click();
            else if (how == QStringLiteral("escape"))
                QTest::keyClick(dialog.get(), Qt::Key_Escape);
            else
                dialog->close();
        });

        QCOMPARE(result, int(QDialog::Rejected));
        QCOMPARE(updated.count(), 0);
    }
    QCOMPARE(boxes(), QStringList());
    QCOMPARE(snapshot(conn()), before);
    // Choosing a picture and then cancelling must not leave a copy in the image folder.
    QCOMPARE(image_folder_entries(), QStringList());
}

// Supplies main() with the application object that widgets need. The class is defined in this
// source file and not in a header, so its moc output has to be included here as well.
QTEST_MAIN(TestDynamicCoverDialog)
#include "test_dynamic_cover_dialog.moc"
