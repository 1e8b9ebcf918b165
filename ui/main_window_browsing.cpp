// How the user gets around the main window without the buttons: Enter, Delete and a double-click
// on the cover table, Ctrl+N and Ctrl+F on the window, Escape in the search box, Shift+F10 for
// the context menus, where the focus goes, the count of the covers a search or filter leaves
// shown, and what a screen reader is told of the preview and the count.

#include "ui/main_window.h"

#include "ui/context_menu_key.h"
#include "ui/image_preview.h"
#include "ui/main_window_gallery.h"
#include "ui/one_line_label.h"
#include "ui/sortable_table.h"
#include "ui/statistics_row.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>

namespace {

// A shortcut that runs action while its context holds. Shortcuts of a window never reach it
// while a modal dialog is open, since the dialog is then the active window.
template <typename Receiver, typename Action>
void add_shortcut(QWidget* widget, const QList<QKeySequence>& keys, Qt::ShortcutContext context,
                  Receiver* receiver, Action action) {
    auto* shortcut = new QShortcut(widget);
    shortcut->setKeys(keys);
    shortcut->setContext(context);
    QObject::connect(shortcut, &QShortcut::activated, receiver, action);
}

} // namespace

void MainWindow::create_shortcuts() {
    // Enter and Delete only while the table has the focus: Delete in the search box deletes
    // text, not a cover.
    add_shortcut(table, {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)},
                 Qt::WidgetShortcut, this, &MainWindow::edit_selected);
    add_shortcut(table, {QKeySequence(QKeySequence::Delete)}, Qt::WidgetShortcut, this,
                 &MainWindow::delete_selected);
    // Queued, so that the editor opens once the table has finished with the click.
    connect(
        table, &QAbstractItemView::doubleClicked, this,
        [this](const QModelIndex& index) {
            if (index.isValid())
                edit_selected();
        },
        Qt::QueuedConnection);

    add_shortcut(this, {QKeySequence(Qt::CTRL | Qt::Key_N)}, Qt::WindowShortcut, this,
                 &MainWindow::show_add_dialog);
    add_shortcut(this, {QKeySequence(Qt::CTRL | Qt::Key_F)}, Qt::WindowShortcut, this, [this] {
        search_input->setFocus(Qt::ShortcutFocusReason);
        search_input->selectAll();
    });
    add_shortcut(search_input, {QKeySequence(Qt::Key_Escape)}, Qt::WidgetShortcut, search_input,
                 &QLineEdit::clear);
    search_input->setToolTip(QStringLiteral("カバーを検索します (Ctrl+F)。Escで検索をやめます"));
    open_context_menu_on_shift_f10(table);
    table->setAccessibleDescription(
        QStringLiteral("Enterで編集、Deleteで削除、Ctrl+上下キーで順序を変更します"));

    // Typing starts in the search box; nothing is selected until the user chooses a cover.
    search_input->setFocus(Qt::OtherFocusReason);
}

QString MainWindow::cover_name(int64_t cover_id) const {
    for (const TableHeader& header : header_manager->get_headers())
        if (header.is_system && header.name == QStringLiteral("カバー名"))
            return header_manager->get_field_value(cover_id, *header.id).value_or(QString());
    return {};
}

// The preview's description says whose picture a screen reader would find there.
void MainWindow::show_preview(std::optional<int64_t> cover_id,
                              const std::optional<QString>& image_path) {
    image_preview->set_image(image_path);
    const bool picture_shown = image_preview->no_image_label->isHidden();
    QString description = QStringLiteral("画像なし");
    if (cover_id) {
        QString name = cover_name(*cover_id);
        if (name.isEmpty())
            name = QStringLiteral("名前のないカバー");
        description = picture_shown ? QStringLiteral("「%1」の画像").arg(name)
                                    : QStringLiteral("「%1」: 画像なし").arg(name);
    }
    image_preview->setAccessibleDescription(description);
}

// After a delete the keys go on in the table: on the row that took the deleted cover's place,
// which stays selected, or on the table itself when no row is left there.
void MainWindow::focus_table_after_delete() {
    QAbstractItemView* view = gallery->shown_view(); // the table or the gallery
    const QModelIndexList selected = table->selectionModel()->selectedIndexes();
    if (!selected.isEmpty()) {
        table->selectionModel()->setCurrentIndex(selected.first(), QItemSelectionModel::NoUpdate);
        view->scrollTo(selected.first());
    }
    view->setFocus(Qt::OtherFocusReason);
}

// "表示中: {shown} / {total}件" at the end of the statistics row while a search or filter is
// active; hidden otherwise.
void MainWindow::update_shown_count() {
    if (!shown_count_label) {
        shown_count_label = new OneLineLabel(stats_row->label_holder());
        shown_count_label->setAttribute(Qt::WA_StyledBackground);
        shown_count_label->hide();
        stats_layout->addWidget(shown_count_label);
    }
    QString count = QStringLiteral("全%1件を表示中").arg(table->rowCount());
    if (!search_or_filter_active()) {
        shown_count_label->hide();
    } else {
        int shown = 0;
        for (int row = 0; row < table->rowCount(); ++row)
            shown += table->isRowHidden(row) ? 0 : 1;
        count = QStringLiteral("表示中: %1 / %2件").arg(shown).arg(table->rowCount());
        shown_count_label->setText(count);
        shown_count_label->show();
    }
    // Where the user types the search or chooses the filter, a screen reader hears the count
    // change; the search box keeps its keys after it.
    const QString search_description = count + QStringLiteral("。") + search_input->toolTip();
    if (search_input->accessibleDescription() != search_description)
        search_input->setAccessibleDescription(search_description);
    if (filter_combo->accessibleDescription() != count)
        filter_combo->setAccessibleDescription(count);
    // The statistics row reads the count among its figures while it shows it.
    stats_row->describe();
}
