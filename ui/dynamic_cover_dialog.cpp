#include "ui/dynamic_cover_dialog.h"

#include "modules/diagnostics.h"
#include "modules/field_rules.h"
#include "ui/file_dialog.h"
#include "ui/material_combo_edit.h"
#include "ui/message_box.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSpinBox>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>
#include <map>
#include <stdexcept>

namespace {

constexpr int kCountMaximum = 9999;
constexpr int kPreviewSide = 300;

const QString kCoverNameHeader = QStringLiteral("カバー名");
const QString kFabricHeader = QStringLiteral("生地");
const QString kMemoHeader = QStringLiteral("メモ");

// A stored count: a whole decimal number with surrounding blanks and a sign, clamped to the
// spin box's range; nothing when the text is not one. Blank text counts as no value.
std::optional<int> parse_count(const QString& text) {
    // trimmed() takes the ideographic space of full-width input too (a space separator).
    QString digits = text.trimmed();
    if (digits.isEmpty())
        return 0;
    bool negative = false;
    if (digits.front() == QLatin1Char('+') || digits.front() == QLatin1Char('-')) {
        negative = digits.front() == QLatin1Char('-');
        digits.remove(0, 1);
    }
    if (digits.isEmpty())
        return std::nullopt;
    for (const QChar c : digits)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    if (negative)
        return 0;
    // Any number of digits may come; past four significant ones it is above the range.
    qsizetype first = 0;
    while (first < digits.size() && digits[first] == QLatin1Char('0'))
        ++first;
    if (digits.size() - first > 4)
        return kCountMaximum;
    return std::min(digits.mid(first).toInt(), kCountMaximum);
}

// The picture decoded no larger than the preview needs, so a huge file is never decoded at full
// size; Qt's allocation limit refuses what is too large all the same. Null when it does not load.
QPixmap preview_picture(const QString& path) {
    // Only a plain file is read: a pipe would block and a folder is no picture.
    if (!QFileInfo(path).isFile())
        return {};
    QImageReader reader(path);
    const QSize bound(kPreviewSide, kPreviewSide);
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > bound.width() || size.height() > bound.height()))
        reader.setScaledSize(size.scaled(bound, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    const QImage image = reader.read();
    if (image.isNull())
        return {};
    return QPixmap::fromImage(image.scaled(bound, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

QString error_text(const std::exception& error) {
    return QString::fromUtf8(error.what());
}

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

        QString label_text = header.name + QStringLiteral(":");
        if (header.is_required)
            label_text += QStringLiteral(" *");
        auto* label = new QLabel(label_text, block);
        QWidget* input = create_input_widget(header, block);
        input->setAccessibleName(header.name);
        label->setBuddy(input);

        block_layout->addWidget(label);
        block_layout->addWidget(input);
        layout->addWidget(block);
        field_widgets.emplace_back(*header.id, input);
        header_names[*header.id] = header.name;
    }
}

// The input depends on the header alone; the first matching rule wins.
QWidget* DynamicCoverDialog::create_input_widget(const TableHeader& header, QWidget* parent) {
    if (header.name == kFabricHeader)
        return new MaterialComboEdit(parent);
    if (header.field_type == HeaderType::NUMBER) {
        auto* spin_box = new QSpinBox(parent);
        spin_box->setRange(0, kCountMaximum);
        spin_box->setValue(0);
        return spin_box;
    }
    if (header.name == kMemoHeader) {
        auto* text_edit = new QTextEdit(parent);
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

void DynamicCoverDialog::create_image_selection_area(QVBoxLayout* layout) {
    auto* area = new QWidget(layout->parentWidget());
    auto* area_layout = new QVBoxLayout(area);

    auto* row = new QHBoxLayout();
    image_label = new QLabel(QStringLiteral("画像: 未選択"), area);
    auto* select_button = new QPushButton(QStringLiteral("画像を選択"), area);
    connect(select_button, &QPushButton::clicked, this, &DynamicCoverDialog::select_image);
    row->addWidget(image_label);
    row->addWidget(select_button);
    area_layout->addLayout(row);

    preview_label = new QLabel(area);
    preview_label->setAlignment(Qt::AlignCenter);
    preview_label->setMinimumHeight(200);
    area_layout->addWidget(preview_label);

    layout->addWidget(area);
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
            fill_input(header_id, widget, found == values.end() ? std::nullopt : found->second);
        }
        if (cover->image_path && !cover->image_path->isEmpty()) {
            stored_image_path = cover->image_path;
            image_label->setText(QStringLiteral("画像: ") + *stored_image_path);
            show_preview(*stored_image_path);
        }
        return true;
    } catch (...) {
        MessageBox::critical(this, QStringLiteral("エラー"),
                             QStringLiteral("データの読み込みに失敗しました: ") +
                                 current_error_text());
        return false;
    }
}

// A missing or null value shows as empty text, or 0 in a spin box.
void DynamicCoverDialog::fill_input(int64_t header_id, QWidget* widget,
                                    const std::optional<QString>& value) {
    const QString text = value.value_or(QString());
    if (auto* spin_box = qobject_cast<QSpinBox*>(widget)) {
        const std::optional<int> count = parse_count(text);
        if (!count)
            throw std::runtime_error(QStringLiteral("%1の値が整数ではありません: %2")
                                         .arg(header_names[header_id], text)
                                         .toStdString());
        spin_box->setValue(*count);
    } else if (auto* text_edit = qobject_cast<QTextEdit*>(widget)) {
        text_edit->setPlainText(text);
    } else if (auto* combo_box = qobject_cast<QComboBox*>(widget)) {
        combo_box->setCurrentText(text);
    } else if (auto* line_edit = qobject_cast<QLineEdit*>(widget)) {
        line_edit->setText(text);
    }
}

// ---- the picture ----

void DynamicCoverDialog::select_image() {
    const QString path =
        FileDialog::getOpenFileName(this, QStringLiteral("画像を選択"), QString(),
                                    QStringLiteral("画像ファイル (*.jpg *.jpeg *.png *.gif)"));
    if (path.isEmpty())
        return;
    // A file that is no picture is still taken; the preview keeps what it showed.
    show_preview(path);
    new_image_path = path;
    image_label->setText(QStringLiteral("画像: ") + path);
}

void DynamicCoverDialog::show_preview(const QString& path) {
    const QPixmap picture = preview_picture(path);
    if (!picture.isNull())
        preview_label->setPixmap(picture);
}

// ---- saving ----

QString DynamicCoverDialog::get_widget_value(const QWidget* widget) {
    if (const auto* spin_box = qobject_cast<const QSpinBox*>(widget))
        return QString::number(spin_box->value());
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
    QString picture_error;
    try {
        if (!validate_fields())
            return;
        // Committed at once: a save that fails later leaves this cover, and the next save in
        // this editor writes to it instead of making a second one.
        if (!cover_id)
            cover_id = db.add_cover(Cover{}, {});
        std::optional<ImageManager::StagedImage> picture;
        if (new_image_path)
            picture = image_manager.stage_image(stored_image_path, *new_image_path, *cover_id,
                                                get_cover_name(), &picture_error);
        try {
            write_cover(picture);
        } catch (...) {
            if (picture)
                image_manager.discard_staged_image(*picture);
            throw;
        }
        if (picture)
            finish_picture(*picture, picture_error);
    } catch (...) {
        MessageBox::critical(this, QStringLiteral("エラー"),
                             QStringLiteral("保存中にエラーが発生しました: ") +
                                 current_error_text());
        return;
    }
    // The values are saved; only the picture stayed as it was.
    if (!picture_error.isEmpty())
        MessageBox::warning(this, QStringLiteral("エラー"),
                            QStringLiteral("画像の保存に失敗しました: ") + picture_error);
    accept();
    emit data_updated();
}

// The picture path and the values in one transaction: a failure undoes all of it. An emptied
// input removes the header's stored value.
void DynamicCoverDialog::write_cover(const std::optional<ImageManager::StagedImage>& picture) {
    std::map<int64_t, QString> values;
    std::vector<int64_t> emptied;
    for (const auto& [header_id, widget] : field_widgets) {
        const QString value = get_widget_value(widget);
        if (value.isEmpty())
            emptied.push_back(header_id);
        else
            values[header_id] = value;
    }
    write_transaction(db.conn(), [&] {
        if (picture)
            write_image_path(picture->stored_path);
        header_manager.set_multiple_field_values(*cover_id, values);
        header_manager.remove_field_values(*cover_id, emptied);
    });
}

// After the commit: the new picture takes its place and the old one goes.
void DynamicCoverDialog::finish_picture(const ImageManager::StagedImage& picture,
                                        QString& picture_error) {
    if (image_manager.place_staged_image(picture, &picture_error)) {
        stored_image_path = picture.stored_path;
        new_image_path.reset();
        return;
    }
    // The store names a copy that is not there; the old picture is untouched, so the cover
    // gets its path back.
    try {
        write_transaction(db.conn(), [&] { write_image_path(stored_image_path); });
    } catch (...) {
        print_error_line(current_error_text());
    }
}

void DynamicCoverDialog::write_image_path(const std::optional<QString>& path) {
    sql::Statement update(db.conn(), "UPDATE covers SET image_path = ? WHERE id = ?");
    if (path)
        update.bind(1, path->toStdString());
    else
        update.bind(1);
    update.bind(2, *cover_id);
    update.exec();
}
