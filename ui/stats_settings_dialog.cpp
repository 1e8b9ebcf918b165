// The choice of the number headers the statistics line sums.

#include "ui/stats_settings_dialog.h"

#include "modules/collection_commands.h"
#include "modules/diagnostics.h"
#include "ui/message_box.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

namespace {

// Lists the number headers with check boxes and writes the ticked state back as each header's
// statistics flag. The constructor builds the widgets first and then fills the list, since loading
// needs the list widget to exist. Each entry carries its header's id as hidden data beside the
// visible name, and saving reads the id and the check state back from there. Until then the
// changes live only in the list, so cancelling discards them.
QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

} // namespace

StatsSettingsDialog::StatsSettingsDialog(HeaderManager& manager, QWidget* parent)
    : QDialog(parent), header_manager(manager) {
    setWindowTitle(text("統計情報の設定"));
    setMinimumWidth(400);
    init_ui();
    try {
        load_headers();
    } catch (const std::exception& error) {
        // The dialog opens with an empty list; the failure goes where uncaught ones go.
        print_error_line(error_text(error));
    }
}

void StatsSettingsDialog::init_ui() {
    auto* layout = new QVBoxLayout(this);

    auto* prompt = new QLabel(text("統計情報に表示する数値項目を選択してください："), this);
    prompt->setWordWrap(true);
    layout->addWidget(prompt);

    header_list = new QListWidget(this);
    // The check boxes hold the choice; they can still be toggled without row selection.
    header_list->setSelectionMode(QAbstractItemView::NoSelection);
    header_list->setAccessibleName(QStringLiteral("数値項目"));
    prompt->setBuddy(header_list); // names the list for screen readers
    layout->addWidget(header_list);

    auto* buttons = new QHBoxLayout();
    auto* select_all_btn = new QPushButton(text("全て選択"), this);
    auto* deselect_all_btn = new QPushButton(text("全て解除"), this);
    auto* save_btn = new QPushButton(text("保存"), this);
    auto* cancel_btn = new QPushButton(text("キャンセル"), this);
    connect(select_all_btn, &QPushButton::clicked, this, &StatsSettingsDialog::select_all);
    connect(deselect_all_btn, &QPushButton::clicked, this, &StatsSettingsDialog::deselect_all);
    connect(save_btn, &QPushButton::clicked, this, &StatsSettingsDialog::save);
    connect(cancel_btn, &QPushButton::clicked, this, &QDialog::reject);
    // Return saves the choice, whichever control has the keys.
    save_btn->setDefault(true);
    buttons->addWidget(select_all_btn);
    buttons->addWidget(deselect_all_btn);
    buttons->addStretch();
    buttons->addWidget(save_btn);
    buttons->addWidget(cancel_btn);
    layout->addLayout(buttons);
}

void StatsSettingsDialog::load_headers() {
    // Lets a repeated call rebuild the list instead of adding every entry twice.
    header_list->clear();
    for (const TableHeader& header : header_manager.get_headers()) {
        if (header.field_type != HeaderType::NUMBER)
            continue;
        // Passing the list as parent appends the item and gives the list ownership of it.
        auto* item = new QListWidgetItem(header.name, header_list);
        // Saving finds the header by this id, not by its name. A header without an id is stored as
        // 0.
        item->setData(Qt::UserRole, QVariant::fromValue<qint64>(header.id.value_or(0)));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(header.show_in_stats ? Qt::Checked : Qt::Unchecked);
    }
}

void StatsSettingsDialog::set_all(Qt::CheckState state) {
    for (int row = 0; row < header_list->count(); ++row)
        header_list->item(row)->setCheckState(state);
}

void StatsSettingsDialog::select_all() {
    set_all(Qt::Checked);
}

void StatsSettingsDialog::deselect_all() {
    set_all(Qt::Unchecked);
}

// A failure stops the loop where it stands: if the second of three writes throws, the first stays
// stored and the third is never tried. The check boxes keep their state, so saving again writes
// all of them anew.
void StatsSettingsDialog::save() {
    try {
        // Every entry is written, changed or not; each write commits on its own.
        HeaderCommands commands(header_manager);
        for (int row = 0; row < header_list->count(); ++row) {
            const QListWidgetItem* item = header_list->item(row);
            commands.set_header_flag(item->data(Qt::UserRole).toLongLong(), HeaderFlag::Statistics,
                                     item->checkState() == Qt::Checked);
        }
    } catch (const std::exception& error) {
        MessageBox::critical(this, text("エラー"),
                             text("設定の保存に失敗しました: %1").arg(error_text(error)));
        // Leaves before accept(), so the caller does not see an accepted dialog after a failed
        // write.
        return;
    }
    // Reached once all writes have succeeded, and also straight away when the list is empty.
    accept();
}
