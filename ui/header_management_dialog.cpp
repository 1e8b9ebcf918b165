#include "ui/header_management_dialog.h"

#include "modules/database.h"
#include "modules/diagnostics.h"
#include "modules/field_rules.h"
#include "ui/custom_widgets.h"
#include "ui/message_box.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <functional>

namespace {

QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

QString error_text(const std::exception& error) {
    return QString::fromUtf8(error.what());
}

const char* const kSettingsTitle = "ヘッダー設定";
const char* const kCreatingTitle = "新規ヘッダーの作成";
const char* const kTextType = "テキスト";
const char* const kNumberType = "数値";
const char* const kErrorTitle = "エラー";
const char* const kDoneTitle = "完了";
const char* const kInputErrorTitle = "入力エラー";
const char* const kOperationErrorTitle = "操作エラー";
const char* const kEmptyName = "ヘッダー名を入力してください。";

// The store's refusal of a name already in the catalogue, in words a user understands; any
// other failure keeps its own description.
QString failure_reason(const std::exception& error, const QString& name) {
    const auto* store_error = dynamic_cast<const StoreError*>(&error);
    if (store_error != nullptr && store_error->getExtendedErrorCode() == SQLITE_CONSTRAINT_UNIQUE &&
        error_text(error).contains(QLatin1String("table_headers.name")))
        return text("同じ名前のヘッダーが既にあります: %1").arg(name);
    return error_text(error);
}

// Sets a box as the dialog shows a state: no flag is written for it.
void show_state(QCheckBox* box, bool checked) {
    const QSignalBlocker quiet(box);
    box->setChecked(checked);
}

// A text header whose covers hold values that are not numbers becomes a number header only when
// the user says so; the values stay as they are.
bool confirm_number_type(QWidget* parent, const HeaderManager& headers, int64_t header_id,
                         const QString& name) {
    const NonNumberValues found = non_number_values(headers, header_id);
    if (found.covers == 0)
        return true;
    QString example = found.example.simplified();
    if (example.size() > 40)
        example = example.left(40) + QStringLiteral("…");
    const QString question = text("数値ではない値を持つカバーが%1件あります（例: 「%2」）。\n"
                                  "これらの値はそのまま残りますが、数値としては扱われません。\n"
                                  "「%3」を数値に変更してもよろしいですか？")
                                 .arg(found.covers)
                                 .arg(example, name);
    return MessageBox::question(parent, text("確認"), question, QMessageBox::Yes | QMessageBox::No,
                                QMessageBox::No) == QMessageBox::Yes;
}

} // namespace

QString saved_but_not_shown_text(const QString& error) {
    return text("ヘッダーは保存しましたが、一覧を更新できませんでした:\n%1").arg(error);
}

HeaderListItem::HeaderListItem(const TableHeader& record, QListWidget* list)
    : QListWidgetItem(record.name, list, QListWidgetItem::UserType), header(record) {
    if (header.is_system) {
        setFlags(flags() & ~Qt::ItemIsDragEnabled);
        setForeground(QColor(Qt::gray));
    }
}

HeaderManagementDialog::HeaderManagementDialog(HeaderManager& manager, QWidget* parent)
    : QDialog(parent), header_manager(manager) {
    setWindowTitle(text("ヘッダー管理"));
    setMinimumSize(600, 500);
    init_ui();
    try {
        load_headers();
    } catch (const std::exception& error) {
        // The dialog opens with an empty list; the failure goes where uncaught ones go.
        print_error_line(error_text(error));
    }
    // The keys start in the list, which takes no current header until the user picks one.
    header_list->setFocus(Qt::OtherFocusReason);
}

void HeaderManagementDialog::init_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);

    auto* description = new QLabel(
        text("システムヘッダー（灰色）は編集できません。カスタムヘッダーは自由に編集できます。"),
        this);
    description->setStyleSheet(QStringLiteral("color: #888888; padding: 5px;"));
    layout->addWidget(description);

    auto* groups = new QHBoxLayout();
    groups->addWidget(create_list_group(), 2);
    groups->addWidget(create_edit_group(), 1);
    layout->addLayout(groups);

    auto* bottom = new QHBoxLayout();
    bottom->addStretch();
    auto* close_btn = new QPushButton(text("閉じる"), this);
    connect(close_btn, &QPushButton::clicked, this, &QDialog::accept);
    bottom->addWidget(close_btn);
    layout->addLayout(bottom);

    clear_edit_area();
}

QWidget* HeaderManagementDialog::create_list_group() {
    auto* group = new QGroupBox(text("ヘッダー一覧"), this);
    auto* layout = new QVBoxLayout(group);

    auto* add_btn = new QPushButton(text("新規ヘッダーを追加"), group);
    connect(add_btn, &QPushButton::clicked, this, &HeaderManagementDialog::start_new_header);
    layout->addWidget(add_btn);

    header_list = new SortableListWidget(group);
    header_list->setAccessibleName(text("ヘッダー一覧"));
    header_list->setStyleSheet(QStringLiteral("QListWidget {"
                                              "  border: 1px solid #3d3d3d;"
                                              "  border-radius: 4px;"
                                              "  padding: 5px;"
                                              "}"
                                              "QListWidget::item {"
                                              "  padding: 8px;"
                                              "  border-bottom: 1px solid #3d3d3d;"
                                              "}"
                                              "QListWidget::item:selected {"
                                              "  background-color: #404040;"
                                              "  color: white;"
                                              "}"));
    connect(header_list, &SortableListWidget::itemMoved, this,
            &HeaderManagementDialog::on_item_moved);
    connect(header_list, &QListWidget::currentItemChanged, this,
            [this](QListWidgetItem* current, QListWidgetItem*) { on_item_selected(current); });
    header_list->setAccessibleDescription(text("Ctrl+上下キーで順序を変更します"));
    header_list->installEventFilter(this);
    layout->addWidget(header_list);
    return group;
}

QWidget* HeaderManagementDialog::create_edit_group() {
    edit_group = new QGroupBox(text(kSettingsTitle), this);
    auto* layout = new QVBoxLayout(edit_group);

    auto* name_label = new QLabel(text("ヘッダー名:"), edit_group);
    name_input = new QLineEdit(edit_group);
    name_input->setPlaceholderText(text("ヘッダー名を入力"));
    name_label->setBuddy(name_input);
    layout->addWidget(name_label);
    layout->addWidget(name_input);

    auto* type_label = new QLabel(text("データタイプ:"), edit_group);
    type_combo = new QComboBox(edit_group);
    type_combo->addItems({text(kTextType), text(kNumberType)});
    type_label->setBuddy(type_combo);
    connect(type_combo, &QComboBox::currentIndexChanged, this,
            &HeaderManagementDialog::on_type_chosen);
    layout->addWidget(type_label);
    layout->addWidget(type_combo);

    layout->addWidget(new QLabel(text("表示設定:"), edit_group));
    visibility_check = new QCheckBox(text("一覧に表示する"), edit_group);
    stats_check = new QCheckBox(text("統計情報に表示する"), edit_group);
    filter_check = new QCheckBox(text("フィルターで使用する"), edit_group);
    // Every change of state is the user's, by mouse, key or screen reader (whose toggle action
    // emits toggled but not clicked): the dialog sets the boxes with their signals blocked.
    connect(visibility_check, &QCheckBox::toggled, this,
            &HeaderManagementDialog::on_visibility_changed);
    connect(stats_check, &QCheckBox::toggled, this,
            &HeaderManagementDialog::on_stats_display_changed);
    connect(filter_check, &QCheckBox::toggled, this,
            &HeaderManagementDialog::on_filter_usage_changed);
    layout->addWidget(visibility_check);
    layout->addWidget(stats_check);
    layout->addWidget(filter_check);

    auto* buttons = new QHBoxLayout();
    create_btn = new QPushButton(text("作成"), edit_group);
    update_btn = new QPushButton(text("更新"), edit_group);
    delete_btn = new QPushButton(text("削除"), edit_group);
    connect(create_btn, &QPushButton::clicked, this, &HeaderManagementDialog::create_header);
    connect(update_btn, &QPushButton::clicked, this, &HeaderManagementDialog::update_header);
    connect(delete_btn, &QPushButton::clicked, this, &HeaderManagementDialog::delete_header);
    create_btn->hide();
    buttons->addWidget(create_btn);
    buttons->addWidget(update_btn);
    buttons->addWidget(delete_btn);
    layout->addLayout(buttons);
    layout->addStretch();
    return edit_group;
}

void HeaderManagementDialog::load_headers() {
    // Emptying the list drops its current item, which clears the form.
    header_list->clear();
    for (const TableHeader& header : header_manager.get_headers())
        new HeaderListItem(header, header_list);
}

void HeaderManagementDialog::clear_edit_area() {
    m_editing = false;
    name_input->clear();
    type_combo->setCurrentIndex(0);
    show_state(visibility_check, false);
    show_state(stats_check, false);
    if (is_creating_new)
        return;
    // Return in the form runs "更新", which is off while no header is shown.
    update_btn->setDefault(true);
    edit_group->setTitle(text(kSettingsTitle));
    update_btn->show();
    delete_btn->show();
    update_btn->setEnabled(false);
    delete_btn->setEnabled(false);
    create_btn->hide();
    visibility_check->setEnabled(false);
    stats_check->setEnabled(false);
    name_input->setEnabled(false);
    type_combo->setEnabled(false);
}

void HeaderManagementDialog::start_new_header() {
    // Pressed again while creating, it only brings the keys back to the name: what the user
    // typed stays.
    if (is_creating_new) {
        name_input->setFocus(Qt::OtherFocusReason);
        return;
    }
    is_creating_new = true;
    // The current item stays current: clicking it again does not end creation mode.
    header_list->clearSelection();
    clear_edit_area();
    edit_group->setTitle(text(kCreatingTitle));
    update_btn->hide();
    delete_btn->hide();
    create_btn->show();
    show_state(visibility_check, true);
    visibility_check->setEnabled(true);
    // A new header is a filter only when the user ticks the box for it.
    show_state(filter_check, false);
    on_type_chosen(type_combo->currentIndex());
    name_input->setEnabled(true);
    type_combo->setEnabled(true);
    // Return in the form runs "作成"; the keys go on in the name field, not in the list, whose
    // current header would end creation mode.
    create_btn->setDefault(true);
    name_input->setFocus(Qt::OtherFocusReason);
}

// In creation mode the statistics box offers what creating stores: statistics are for number
// headers only.
void HeaderManagementDialog::on_type_chosen(int index) {
    if (!is_creating_new)
        return;
    const bool number = index == 1;
    stats_check->setEnabled(number);
    if (!number)
        show_state(stats_check, false);
}

void HeaderManagementDialog::on_item_selected(QListWidgetItem* current) {
    is_creating_new = false;
    clear_edit_area();
    if (current == nullptr)
        return;
    const auto* item = dynamic_cast<HeaderListItem*>(current);
    std::optional<bool> use_in_filter;
    try {
        if (item != nullptr)
            use_in_filter = read_filter_flag(item->header.id.value());
    } catch (const std::exception& error) {
        print_error_line(error_text(error));
        return;
    }
    if (!use_in_filter) {
        // The header is no longer in the store (the integrity run may have removed it):
        // show the stored catalogue once the selection change is over.
        reload_later();
        return;
    }
    show_header(item->header, *use_in_filter);
}

void HeaderManagementDialog::show_header(const TableHeader& header, bool use_in_filter) {
    create_btn->hide();
    update_btn->show();
    delete_btn->show();
    edit_group->setTitle(text(kSettingsTitle));
    name_input->setText(header.name);
    type_combo->setCurrentIndex(header.field_type == HeaderType::NUMBER ? 1 : 0);
    show_state(visibility_check, header.is_visible);
    show_state(stats_check, header.show_in_stats);
    show_state(filter_check, use_in_filter);

    const bool editable = !header.is_system;
    name_input->setEnabled(editable);
    type_combo->setEnabled(editable);
    update_btn->setEnabled(editable);
    delete_btn->setEnabled(editable);
    update_btn->setDefault(true);
    visibility_check->setEnabled(true);
    filter_check->setEnabled(true);
    stats_check->setEnabled(header.field_type == HeaderType::NUMBER);
    m_editing = true;
}

// The listed records do not carry the filter flag: it is read from the header's row.
std::optional<bool> HeaderManagementDialog::read_filter_flag(int64_t header_id) const {
    const std::optional<TableHeader> stored = header_manager.get_header(header_id);
    if (!stored)
        return std::nullopt;
    return stored->use_in_filter;
}

HeaderFlags HeaderManagementDialog::flags_as_shown() const {
    return HeaderFlags{visibility_check->isChecked(), stats_check->isChecked(),
                       filter_check->isChecked()};
}

HeaderListItem* HeaderManagementDialog::edited_item() const {
    if (!m_editing || is_creating_new)
        return nullptr;
    return dynamic_cast<HeaderListItem*>(header_list->currentItem());
}

QString HeaderManagementDialog::entered_name() {
    // Unicode white space, the ideographic space included.
    const QString name = name_input->text().trimmed();
    if (name.isEmpty()) {
        MessageBox::warning(this, text(kInputErrorTitle), text(kEmptyName));
        name_input->setFocus();
    }
    return name;
}

HeaderType HeaderManagementDialog::chosen_type() const {
    return type_combo->currentText() == text(kTextType) ? HeaderType::TEXT : HeaderType::NUMBER;
}

void HeaderManagementDialog::create_header() {
    const QString name = entered_name();
    if (name.isEmpty())
        return;
    const HeaderType type = chosen_type();
    int64_t header_id = 0;
    try {
        header_id = add_header_as_shown(name, type);
    } catch (const std::exception& error) {
        MessageBox::critical(
            this, text(kErrorTitle),
            text("ヘッダーの作成に失敗しました:\n%1").arg(failure_reason(error, name)));
        refuse_name();
        return;
    }
    // The header is stored: from here on, a failure is one of showing it.
    is_creating_new = false;
    follow_saved_change([this] {
        load_headers();
        announce_change();
    });
    clear_edit_area();
    // The keys go on in the list, on the new header.
    return_to_list(header_id, -1);
    MessageBox::information(this, text(kDoneTitle), text("ヘッダーを作成しました。"));
}

// The new header with the three boxes' states.
int64_t HeaderManagementDialog::add_header_as_shown(const QString& name, HeaderType type) {
    return HeaderCommands(header_manager)
        .create_header(name, type, flags_as_shown())
        .header.id.value();
}

void HeaderManagementDialog::follow_saved_change(const std::function<void()>& steps) {
    try {
        steps();
    } catch (const std::exception& error) {
        MessageBox::critical(this, text(kErrorTitle), saved_but_not_shown_text(error_text(error)));
    }
}

// A receiver that fails to follow is reported on its own, so the dialog still shows the change.
void HeaderManagementDialog::announce_change() {
    follow_saved_change([this] { emit headers_updated(); });
}

void HeaderManagementDialog::update_header() {
    const HeaderListItem* item = edited_item();
    if (item == nullptr)
        return;
    if (item->header.is_system) {
        MessageBox::warning(this, text(kOperationErrorTitle),
                            text("システムヘッダーは編集できません。"));
        return;
    }
    const QString name = entered_name();
    if (name.isEmpty())
        return;
    const int64_t header_id = item->header.id.value();
    try {
        if (item->header.field_type == HeaderType::TEXT && chosen_type() == HeaderType::NUMBER &&
            !confirm_number_type(this, header_manager, header_id, item->header.name))
            return;
        write_header(header_id, name, chosen_type());
    } catch (const std::exception& error) {
        MessageBox::critical(
            this, text(kErrorTitle),
            text("ヘッダーの更新に失敗しました:\n%1").arg(failure_reason(error, name)));
        refuse_name();
        return;
    }
    follow_saved_change([&] {
        load_headers();
        announce_change();
        make_current(header_id);
    });
    return_to_list(header_id, -1);
    MessageBox::information(this, text(kDoneTitle), text("ヘッダーを更新しました。"));
}

void HeaderManagementDialog::write_header(int64_t header_id, const QString& name, HeaderType type) {
    HeaderCommands(header_manager).update_header(header_id, name, type, flags_as_shown());
}

bool HeaderManagementDialog::make_current(int64_t header_id) {
    for (int row = 0; row < header_list->count(); ++row) {
        const auto* item = dynamic_cast<HeaderListItem*>(header_list->item(row));
        if (item != nullptr && item->header.id == header_id) {
            header_list->setCurrentRow(row);
            return true;
        }
    }
    return false;
}

void HeaderManagementDialog::delete_header() {
    const HeaderListItem* item = edited_item();
    if (item == nullptr)
        return;
    if (item->header.is_system) {
        MessageBox::warning(this, text(kOperationErrorTitle),
                            text("システムヘッダーは削除できません。"));
        return;
    }
    const QString question =
        text("ヘッダー「%1」を削除してもよろしいですか？\n関連するデータもすべて削除されます。")
            .arg(item->header.name);
    const auto answer = MessageBox::question(this, text("削除の確認"), question,
                                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    const int deleted_row = header_list->row(item);
    try {
        HeaderCommands(header_manager).delete_header(item->header.id.value());
    } catch (const std::exception& error) {
        MessageBox::critical(this, text(kErrorTitle),
                             text("ヘッダーの削除に失敗しました:\n%1").arg(error_text(error)));
        return;
    }
    follow_saved_change([this] {
        load_headers();
        announce_change();
    });
    clear_edit_area();
    // The keys go on in the list, on the header that took the deleted one's place.
    return_to_list(0, deleted_row);
    MessageBox::information(this, text(kDoneTitle), text("ヘッダーを削除しました。"));
}

void HeaderManagementDialog::on_visibility_changed(bool checked) {
    write_flag(visibility_check, checked, HeaderFlag::Visible, &TableHeader::is_visible,
               text("表示設定の更新に失敗しました:\n%1"));
}

void HeaderManagementDialog::on_stats_display_changed(bool checked) {
    write_flag(stats_check, checked, HeaderFlag::Statistics, &TableHeader::show_in_stats,
               text("統計表示設定の更新に失敗しました:\n%1"));
}

void HeaderManagementDialog::on_filter_usage_changed(bool checked) {
    write_flag(filter_check, checked, HeaderFlag::Filter, &TableHeader::use_in_filter,
               text("フィルター設定の更新に失敗しました: %1"));
}

void HeaderManagementDialog::write_flag(QCheckBox* box, bool checked, HeaderFlag which,
                                        bool TableHeader::*flag, const QString& failure) {
    // Only a header being edited has its flags written; in creation or no-header mode the
    // boxes take no part.
    HeaderListItem* item = edited_item();
    if (item == nullptr)
        return;
    try {
        HeaderCommands(header_manager).set_header_flag(item->header.id.value(), which, checked);
    } catch (const std::exception& error) {
        MessageBox::critical(this, text(kErrorTitle), failure.arg(error_text(error)));
        // The user changed the box from the stored state, which the write left as it was.
        show_state(box, !checked);
        return;
    }
    item->header.*flag = checked;
    announce_change();
}

void HeaderManagementDialog::on_item_moved(QListWidgetItem* item, int /*from*/, int to) {
    const auto* moved = dynamic_cast<HeaderListItem*>(item);
    if (moved == nullptr) {
        // Not one of the items this dialog listed: show the stored order again.
        reload_quietly();
        return;
    }
    try {
        HeaderCommands(header_manager)
            .reorder_headers(moved->header.id.value(), order_value_at(to));
    } catch (const std::exception& error) {
        MessageBox::critical(this, text(kErrorTitle),
                             text("順序の更新に失敗しました:\n%1").arg(error_text(error)));
        reload_quietly();
        return;
    }
    follow_saved_change([this, to] {
        load_headers();
        header_list->setCurrentRow(to);
        announce_change();
    });
}

int64_t HeaderManagementDialog::order_value_at(int row) const {
    // A header deleted during this run leaves a gap in the stored order values until the next
    // start, so a list position is not an order value: the header dropped at `row` goes to
    // the value of the header that stood there, and lands at that row.
    const auto* target = dynamic_cast<HeaderListItem*>(header_list->item(row));
    return target != nullptr ? target->header.display_order : row;
}

void HeaderManagementDialog::reload_later() {
    QMetaObject::invokeMethod(this, &HeaderManagementDialog::reload_quietly, Qt::QueuedConnection);
}

void HeaderManagementDialog::reload_quietly() {
    try {
        load_headers();
    } catch (const std::exception& error) {
        print_error_line(error_text(error));
    }
    // No header is shown after the list is filled anew.
    is_creating_new = false;
    clear_edit_area();
}

// The name the store refused stays for the user to correct, selected.
void HeaderManagementDialog::refuse_name() {
    name_input->setFocus(Qt::OtherFocusReason);
    name_input->selectAll();
}

// The list takes the keys, on the header with the id, or else on the row (the last one when the
// list has become shorter); that header is shown in the form.
void HeaderManagementDialog::return_to_list(int64_t header_id, int row) {
    if (header_list->currentItem() == nullptr && !make_current(header_id) && row >= 0 &&
        header_list->count() > 0)
        header_list->setCurrentRow(std::min(row, header_list->count() - 1));
    header_list->setFocus(Qt::OtherFocusReason);
}

// Return on the list takes the keys into the form, to the shown header's first control that can
// be changed; it never runs the form's button.
bool HeaderManagementDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched != header_list || event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return QDialog::eventFilter(watched, event);
    for (QWidget* control :
         {static_cast<QWidget*>(name_input), static_cast<QWidget*>(visibility_check)}) {
        if (control->isEnabled()) {
            control->setFocus(Qt::OtherFocusReason);
            break;
        }
    }
    return true;
}
