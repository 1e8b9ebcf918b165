// Keyboard moves and the context menu of the cover table.
#include "ui/cover_move_actions.h"

#include "ui/context_menu_key.h"
#include "ui/sortable_table.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QMenu>

namespace {

struct MoveEntry {
    CoverMoveActions::Move move;
    const char* text;
    QKeyCombination keys;
};

constexpr MoveEntry kEntries[] = {
    {CoverMoveActions::Move::Up, "上へ移動", Qt::CTRL | Qt::Key_Up},
    {CoverMoveActions::Move::Down, "下へ移動", Qt::CTRL | Qt::Key_Down},
    {CoverMoveActions::Move::ToStart, "先頭へ移動", Qt::CTRL | Qt::Key_Home},
    {CoverMoveActions::Move::ToEnd, "末尾へ移動", Qt::CTRL | Qt::Key_End},
};

} // namespace

CoverMoveActions::CoverMoveActions(SortableTableWidget* table, MoveCallback move, QObject* parent)
    : QObject(parent), m_table(table), m_move(std::move(move)) {
    for (const MoveEntry& entry : kEntries) {
        auto* action = new QAction(QString::fromUtf8(entry.text), m_table);
        action->setShortcut(QKeySequence(entry.keys));
        // Always enabled, so a refused move takes the keys too instead of letting the table
        // move its selection with them.
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(action, &QAction::triggered, this,
                [this, move = entry.move] { move_selected(move); });
        m_table->addAction(action);
        m_actions[static_cast<size_t>(entry.move)] = action;
    }
    // A right click arrives at the viewport, the menu key at the table.
    m_table->installEventFilter(this);
    m_table->viewport()->installEventFilter(this);
}

int CoverMoveActions::selected_row() const {
    const QModelIndexList selected = m_table->selectionModel()->selectedIndexes();
    return selected.isEmpty() ? -1 : selected.first().row();
}

int CoverMoveActions::target_row(Move move) const {
    // The drag's rule: rows are cover-order positions only while no row is hidden.
    if (!m_table->dragEnabled())
        return -1;
    const int from = selected_row();
    if (from < 0)
        return -1;
    const int last = m_table->rowCount() - 1;
    int to = from;
    switch (move) {
    case Move::Up:
        to = from - 1;
        break;
    case Move::Down:
        to = from + 1;
        break;
    case Move::ToStart:
        to = 0;
        break;
    case Move::ToEnd:
        to = last;
        break;
    }
    return to >= 0 && to <= last && to != from ? to : -1;
}

void CoverMoveActions::move_selected(Move move) {
    const int to = target_row(move);
    if (to < 0)
        return;
    m_move(selected_row(), to);
    // The window selects the cover that moved (the same row still when the move failed); it is
    // brought into view.
    m_table->scrollTo(m_table->currentIndex());
}

bool CoverMoveActions::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::ContextMenu)
        return QObject::eventFilter(watched, event);
    auto* request = static_cast<QContextMenuEvent*>(event);
    if (watched == m_table->viewport()) {
        // A right click: only on a row, which its press has made the selected one.
        const int row = m_table->rowAt(request->pos().y());
        if (row < 0)
            return true;
        if (selected_row() != row)
            m_table->selectRow(row);
        show_menu(request->globalPos(), false);
        return true;
    }
    if (watched == m_table) {
        // The menu key: the menu opens on the selected row, or in the table when none is.
        const QRect cell = m_table->visualRect(m_table->currentIndex());
        const QPoint at = selected_row() >= 0 && m_table->viewport()->rect().intersects(cell)
                              ? cell.center()
                              : m_table->viewport()->rect().center();
        show_menu(m_table->viewport()->mapToGlobal(at), true);
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void CoverMoveActions::show_menu(const QPoint& global_pos, bool by_keyboard) {
    QMenu menu(m_table);
    for (const MoveEntry& entry : kEntries) {
        QAction* item = menu.addAction(action(entry.move)->text());
        item->setShortcut(action(entry.move)->shortcut());
        item->setEnabled(target_row(entry.move) >= 0);
        connect(item, &QAction::triggered, this,
                [this, move = entry.move] { move_selected(move); });
    }
    if (!m_menu_actions.empty()) {
        menu.addSeparator();
        add_menu_entries(menu, m_menu_actions);
    }
    run_context_menu(menu, global_pos, by_keyboard);
}
