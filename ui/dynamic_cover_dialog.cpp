// The cover editor: its inputs, loading a cover, and asking the cover commands to save it.

#include "ui/dynamic_cover_dialog.h"

#include "modules/collection_commands.h"
#include "modules/field_rules.h"
#include "ui/material_combo_edit.h"
#include "ui/message_box.h"
#include "ui/number_input.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>
#include <map>
#include <stdexcept>

namespace {

const QString kCoverNameHeader = QStringLiteral("カバー名");
const QString kFabricHeader = QStringLiteral("生地");
const QString kMemoHeader = QStringLiteral("メモ");

// Shift+Enter in a multi-line input breaks the line as Enter does. QTextEdit would put in a
// line separator (U+2028), which other programs do not read as a line break.
class PlainLineBreaks : public QObject {
public:
    explicit PlainLineBreaks(QTextEdit* edit) : QObject(edit), m_edit(edit) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || m_edit->isReadOnly())
            return QObject::eventFilter(watched, event);
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (!enter || !(key->modifiers() & Qt::ShiftModifier))
            return QObject::eventFilter(watched, event);
        m_edit->textCursor().insertBlock();
        m_edit->ensureCursorVisible();
        return true;
    }

private:
    QTextEdit* m_edit;
};

// Which exception is being handled, as text for a message box.
QString current_error_text() {
    try {
        throw;
    } catch (const std::exception& error) {
        return error_text(error);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace

DynamicCoverDialog::DynamicCoverDialog(Database& db, HeaderManager& header_manager,
                                       ImageManager& image_manager, std::optional<int64_t> cover_id,
                                       QWidget* parent)
    : QDialog(parent), db(db), header_manager(header_manager), image_manager(image_manager),
      cover_id(cover_id) {
    setWindowTitle(cover_id ? QStringLiteral("カバーを編集") : QStringLiteral("カバーを追加"));
    setMinimumWidth(400);
    setMinimumHeight(600);
    init_ui();
    if (!load_failed && this->cover_id)
        load_failed = !load_data();
    // Typing starts in the first input, not on a button.
    if (!field_widgets.empty())
        field_widgets.front().second->setFocus(Qt::OtherFocusReason);
}

int DynamicCoverDialog::exec() {
    // A cover that could not be loaded is never shown; its box has been answered already.
    if (load_failed) {
        setResult(QDialog::Rejected);
        return QDialog::Rejected;
    }
    return QDialog::exec();
}

// ---- layout ----

void DynamicCoverDialog::init_ui() {
    auto* layout = new QVBoxLayout(this);

    auto* scroll_area = new QScrollArea(this);
    scroll_area->setWidgetResizable(true);
    scroll_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Tab goes from input to input; the area scrolls to the one that takes the focus.
    scroll_area->setFocusPolicy(Qt::NoFocus);

    auto* content = new QWidget(scroll_area);
    auto* content_layout = new QVBoxLayout(content);
    content_layout->setSpacing(10);
    create_field_widgets(content_layout);
    create_image_selection_area(content_layout);
    scroll_area->setWidget(content);
    scroll_area->verticalScrollBar()->setSingleStep(15);

    layout->addWidget(scroll_area);
    create_button_area(layout);
}

void DynamicCoverDialog::create_field_widgets(QVBoxLayout* layout) {
    std::vector<TableHeader> headers;
    try {
        headers = header_manager.get_headers();
    } catch (const std::exception& error) {
        // Without the catalogue there is nothing to edit: the editor ends as a failed load.
        MessageBox::critical(this, QStringLiteral("エラー"),
                             QStringLiteral("データの読み込みに失敗しました: ") +
                                 error_text(error));
        load_failed = true;
        return;
    }
    QWidget* content = layout->parentWidget();
    for (const TableHeader& header : headers) {
        if (!header.id)
            continue;
        auto* block = new QWidget(content);
        auto* block_layout = new QVBoxLayout(block);
        block_layout->setContentsMargins(0, 0, 0, 0);

        // "&" is shown as it is: a name such as "R&D" must not become a keyboard shortcut.
        QString label_text = QString(header.name).replace(QLatin1Char('&'), QStringLiteral("&&")) +
                             QStringLiteral(":");
        if (header.is_required)
            label_text += QStringLiteral(" *");
        auto* label = new QLabel(label_text, block);
        label->setTextFormat(Qt::PlainText); // a name is shown as typed, never as markup
        QWidget* input = create_input_widget(header, block);
        input->setAccessibleName(header.name);
        label->setBuddy(input);

        block_layout->addWidget(label);
        block_layout->addWidget(input);
        layout->addWidget(block);
        field_widgets.emplace_back(*header.id, input);
    }
}

// The input depends on the header alone; the first matching rule wins.
QWidget* DynamicCoverDialog::create_input_widget(const TableHeader& header, QWidget* parent) {
    if (header.name == kFabricHeader)
        return new MaterialComboEdit(parent);
    if (header.field_type == HeaderType::NUMBER)
        return new NumberInput(parent);
    if (header.name == kMemoHeader) {
        auto* text_edit = new QTextEdit(parent);
        text_edit->installEventFilter(new PlainLineBreaks(text_edit));
        text_edit->setAcceptRichText(false);
        text_edit->setMinimumHeight(100);
        // Tab moves on to the next input, as in every other input; Ctrl+Tab types a tab.
        text_edit->setTabChangesFocus(true);
        auto* tab_key = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab), text_edit);
        tab_key->setContext(Qt::WidgetShortcut);
        connect(tab_key, &QShortcut::activated, text_edit,
                [text_edit] { text_edit->insertPlainText(QStringLiteral("\t")); });
        return text_edit;
    }
    auto* line_edit = new QLineEdit(parent);
    // A line edit cuts text at 32767 characters by default; a stored value must come back whole.
    line_edit->setMaxLength(std::numeric_limits<int>::max());
    if (header.is_required)
        line_edit->setPlaceholderText(QStringLiteral("必須項目"));
    return line_edit;
}

void DynamicCoverDialog::create_button_area(QVBoxLayout* layout) {
    auto* row = new QHBoxLayout();
    auto* save_button = new QPushButton(QStringLiteral("保存"), this);
    auto* cancel_button = new QPushButton(QStringLiteral("キャンセル"), this);
    connect(save_button, &QPushButton::clicked, this, &DynamicCoverDialog::save);
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    // Return in an input saves; no other button, "画像を選択" included, is the default.
    save_button->setDefault(true);
    row->addWidget(save_button);
    row->addWidget(cancel_button);
    layout->addLayout(row);
}

// ---- loading ----

bool DynamicCoverDialog::load_data() {
    try {
        const std::optional<Cover> cover = db.get_cover(*cover_id);
        if (!cover)
            throw std::runtime_error("カバー情報が見つかりません");
        const FieldValues values = header_manager.get_all_field_values(*cover_id);
        for (const auto& [header_id, widget] : field_widgets) {
            const auto found = values.find(header_id);
            fill_input(widget, found == values.end() ? std::nullopt : found->second);
        }
        if (cover->image_path && !cover->image_path->isEmpty()) {
            stored_image_path = cover->image_path;
            show_picture_line(*stored_image_path);
            show_preview(*stored_image_path);
        }
        update_picture_controls();
        return true;
    } catch (...) {
        MessageBox::critical(this, QStringLiteral("エラー"),
                             QStringLiteral("データの読み込みに失敗しました: ") +
                                 current_error_text());
        return false;
    }
}

// A missing or null value shows as empty text. A number input shows the stored text as it is,
// a number or not: every cover opens, and the save asks for a number where there is none.
void DynamicCoverDialog::fill_input(QWidget* widget, const std::optional<QString>& value) {
    const QString text = value.value_or(QString());
    if (auto* number_input = qobject_cast<NumberInput*>(widget)) {
        number_input->set_text(text);
    } else if (auto* text_edit = qobject_cast<QTextEdit*>(widget)) {
        text_edit->setPlainText(text);
    } else if (auto* combo_box = qobject_cast<QComboBox*>(widget)) {
        combo_box->setCurrentText(text);
    } else if (auto* line_edit = qobject_cast<QLineEdit*>(widget)) {
        line_edit->setText(text);
    }
}

// ---- saving ----

QString DynamicCoverDialog::get_widget_value(const QWidget* widget) {
    if (const auto* number_input = qobject_cast<const NumberInput*>(widget))
        return number_input->value();
    if (const auto* text_edit = qobject_cast<const QTextEdit*>(widget)) {
        // The raw text, with its paragraph ends as line breaks; toPlainText would also turn
        // no-break spaces into plain ones.
        QString text = text_edit->document()->toRawText();
        text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
        return text.trimmed();
    }
    if (const auto* combo_box = qobject_cast<const QComboBox*>(widget))
        return combo_box->currentText().trimmed();
    if (const auto* line_edit = qobject_cast<const QLineEdit*>(widget))
        return line_edit->text().trimmed();
    return {};
}

bool DynamicCoverDialog::validate_fields() {
    const std::vector<TableHeader> headers = header_manager.get_headers();
    if (!check_number_inputs(headers))
        return false;
    for (const auto& [header_id, widget] : field_widgets) {
        const int64_t id = header_id; // older clang cannot capture a structured binding
        const auto header =
            std::find_if(headers.begin(), headers.end(), [&](const auto& h) { return h.id == id; });
        if (header == headers.end())
            continue;
        if (const auto problem = required_value_problem(*header, get_widget_value(widget))) {
            MessageBox::warning(this, QStringLiteral("エラー"), *problem);
            widget->setFocus(Qt::OtherFocusReason); // the input the message names
            return false;
        }
    }
    return true;
}

// A number input that holds text which is no number (a value stored before the header became a
// number header, say) is named, and nothing is saved until the user corrects or empties it.
bool DynamicCoverDialog::check_number_inputs(const std::vector<TableHeader>& headers) {
    for (const auto& [header_id, widget] : field_widgets) {
        auto* input = qobject_cast<NumberInput*>(widget);
        if (input == nullptr || input->holds_number())
            continue;
        const int64_t id = header_id;
        const auto header =
            std::find_if(headers.begin(), headers.end(), [&](const auto& h) { return h.id == id; });
        const QString name = header == headers.end() ? widget->accessibleName() : header->name;
        MessageBox::warning(this, QStringLiteral("入力エラー"), number_input_message(name));
        // The user corrects it next: the input takes the focus with its text selected.
        input->setFocus(Qt::OtherFocusReason);
        input->selectAll();
        return false;
    }
    return true;
}

// The picture file is named after the system header "カバー名", or "unnamed" without one.
QString DynamicCoverDialog::get_cover_name() {
    for (const TableHeader& header : header_manager.get_headers()) {
        if (!header.is_system || header.name != kCoverNameHeader)
            continue;
        const auto entry = std::find_if(field_widgets.begin(), field_widgets.end(),
                                        [&](const auto& item) { return item.first == header.id; });
        if (entry == field_widgets.end())
            break;
        return get_widget_value(entry->second);
    }
    return QStringLiteral("unnamed");
}

void DynamicCoverDialog::save() {
    CoverSaved saved;
    try {
        if (!validate_fields())
            return;
        CollectionCommands commands(db, header_manager, image_manager);
        // A new cover is committed at once: a save that fails later leaves it, and the next
        // save in this editor writes to it instead of making a second one.
        saved = cover_id ? commands.save_cover(*cover_id, edited_cover())
                         : commands.add_cover(edited_cover(), &cover_id);
    } catch (...) {
        MessageBox::critical(this, QStringLiteral("エラー"),
                             QStringLiteral("保存中にエラーが発生しました: ") +
                                 current_error_text());
        return;
    }
    take_saved_picture(saved);
    // The values are saved; only the picture stayed as it was.
    if (!saved.picture_error.isEmpty())
        MessageBox::warning(this, QStringLiteral("エラー"),
                            QStringLiteral("画像の保存に失敗しました: ") + saved.picture_error);
    accept();
    emit data_updated();
}

// The inputs and the picture choice as the save command takes them. An emptied input removes
// the header's stored value.
CoverEdit DynamicCoverDialog::edited_cover() {
    CoverEdit edit;
    for (const auto& [header_id, widget] : field_widgets) {
        const QString value = get_widget_value(widget);
        if (value.isEmpty())
            edit.emptied.push_back(header_id);
        else
            edit.values[header_id] = value;
    }
    edit.cover_name = get_cover_name();
    if (pasted_picture)
        edit.picture = {PictureChoice::Kind::Data, {}, *pasted_picture};
    else if (new_image_path)
        edit.picture = {PictureChoice::Kind::File, *new_image_path, {}};
    else if (remove_stored_image)
        edit.picture = {PictureChoice::Kind::Remove, {}, {}};
    return edit;
}

// The editor now shows the picture the cover has; a choice that was not stored stays chosen.
void DynamicCoverDialog::take_saved_picture(const CoverSaved& saved) {
    stored_image_path = saved.new_image_path;
    if (!saved.picture_error.isEmpty())
        return;
    if (new_image_path || pasted_picture || remove_stored_image)
        picture_saved = true;
    new_image_path.reset();
    pasted_picture.reset();
    remove_stored_image = false;
}
