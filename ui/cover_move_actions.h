#pragma once
// Moving the selected cover within the cover order from the keyboard and from a context menu on
// the cover table's rows: one row up or down, to the start or to the end. A drag only reaches
// the rows on screen, so these are how a long collection is put in order.

#include <QObject>

#include <array>
#include <functional>
#include <vector>

class QAction;
class QPoint;
class SortableTableWidget;

class CoverMoveActions : public QObject {
    Q_OBJECT
public:
    // Stores the move of the cover at row `from` to row `to` and reloads the table; reports its
    // own failures.
    using MoveCallback = std::function<void(int from, int to)>;

    enum class Move { Up, Down, ToStart, ToEnd };

    // Adds the four actions with their shortcuts to the table and watches it for context menus.
    CoverMoveActions(SortableTableWidget* table, MoveCallback move, QObject* parent = nullptr);

    QAction* action(Move move) const { return m_actions[static_cast<size_t>(move)]; }
    // An entry the menu offers below the moves, whatever is selected.
    void add_menu_action(QAction* action) { m_menu_actions.push_back(action); }
    // A line between the entries added before and after.
    void add_menu_separator() { m_menu_actions.push_back(nullptr); }
    // The entries below the moves, for a view that offers the table's menu.
    const std::vector<QAction*>& menu_actions() const { return m_menu_actions; }

    // The row the selected cover goes to, or -1 when it cannot move that way: no selected row,
    // already at that end, or reordering switched off while a search or filter is active.
    int target_row(Move move) const;
    // Moves the selected cover and keeps it selected and in view; does nothing when
    // target_row is -1.
    void move_selected(Move move);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int selected_row() const;
    void show_menu(const QPoint& global_pos, bool by_keyboard);

    SortableTableWidget* m_table;
    MoveCallback m_move;
    std::array<QAction*, 4> m_actions{};
    std::vector<QAction*> m_menu_actions; // nullptr for a separator
};
