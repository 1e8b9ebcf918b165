// The header management dialog: its list and form, showing a header, the modes of the form and
// where the keys go. Its commands are in header_management_commands.cpp.

#include "ui/header_management_dialog.h"

#include "modules/diagnostics.h"
#include "ui/custom_widgets.h"
#include "ui/header_management_texts.h"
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

using namespace header_dialog;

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

HeaderListItem* HeaderManagementDialog::edited_item() const {
    if (!m_editing || is_creating_new)
        return nullptr;
    return dynamic_cast<HeaderListItem*>(header_list->currentItem());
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
