// The header management dialog's commands: it takes the form's name, type and boxes, asks where
// a change needs the user's word, calls the header commands of the store, and reports the
// result and any failure; a stored change is then shown in the list and announced.

#include "ui/header_management_dialog.h"

#include "modules/field_rules.h"
#include "modules/store_error.h"
#include "ui/custom_widgets.h"
#include "ui/header_management_texts.h"
#include "ui/message_box.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include <algorithm>
#include <exception>
#include <functional>

using namespace header_dialog;

namespace {

// The store's refusal of a name already in the catalogue, in words a user understands; any
// other failure keeps its own description.
QString failure_reason(const std::exception& error, const QString& name) {
    const auto* store_error = dynamic_cast<const StoreError*>(&error);
    if (store_error != nullptr && store_error->getExtendedErrorCode() == SQLITE_CONSTRAINT_UNIQUE &&
        error_text(error).contains(QLatin1String("table_headers.name")))
        return text("同じ名前のヘッダーが既にあります: %1").arg(name);
    return error_text(error);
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

HeaderFlags HeaderManagementDialog::flags_as_shown() const {
    return HeaderFlags{visibility_check->isChecked(), stats_check->isChecked(),
                       filter_check->isChecked()};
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
