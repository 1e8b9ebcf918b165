// How the user gets around the main window without the buttons: Enter, Delete and a double-click
// on the cover table, Ctrl+N and Ctrl+F on the window, Escape in the search box, and the count
// of the covers a search or filter leaves shown.

#include "ui/main_window.h"

#include "ui/sortable_table.h"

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
}

// "表示中: {shown} / {total}件" at the end of the statistics row while a search or filter is
// active; hidden otherwise.
void MainWindow::update_shown_count() {
    if (!shown_count_label) {
        shown_count_label = new QLabel(content_widget);
        shown_count_label->setAttribute(Qt::WA_StyledBackground);
        shown_count_label->hide();
        stats_layout->addWidget(shown_count_label);
    }
    if (!search_or_filter_active()) {
        shown_count_label->hide();
        return;
    }
    int shown = 0;
    for (int row = 0; row < table->rowCount(); ++row)
        shown += table->isRowHidden(row) ? 0 : 1;
    shown_count_label->setText(
        QStringLiteral("表示中: %1 / %2件").arg(shown).arg(table->rowCount()));
    shown_count_label->show();
}
