#pragma once

#include <QColor>
#include <QListWidget>

#include <optional>

class QDragLeaveEvent;
class QDragMoveEvent;
class QDropEvent;
class QFocusEvent;
class QKeyEvent;
class QPaintEvent;
class QTimer;

// A list whose items the user reorders by drag and drop, or from the keyboard with Ctrl+Up,
// Ctrl+Down, Ctrl+Home and Ctrl+End. The dragged item is tinted, a line with an arrow head marks
// where it would land, and a move to another row is announced with itemMoved before the list's
// own move runs, so a receiver may rebuild the list first. Focus alone makes no item current:
// a receiver of the current item's changes hears only of the user's choices.
class SortableListWidget : public QListWidget {
    Q_OBJECT
public:
    static constexpr int kScrollStep = 15;

    explicit SortableListWidget(QWidget* parent = nullptr);
    ~SortableListWidget() override;

    void highlight_dragged_item();
    void clear_dragged_item_highlight();
    void show_drop_indicator(int index);
    void hide_drop_indicator();
    void clearDragState();

    // The bookkeeping of a drag start: records the current row and item and tints the item.
    // startDrag runs it before the platform's drag loop and clearDragState after it.
    void begin_drag();

    std::optional<int> _dragStartIndex;
    QListWidgetItem* _dragStartItem = nullptr;
    int drop_indicator_index = -1;
    bool drop_indicator_visible = false;
    QListWidgetItem* dragged_item_highlight = nullptr;
    QTimer* drop_indicator_timer;

signals:
    void itemMoved(QListWidgetItem* item, int from, int to);

protected:
    void startDrag(Qt::DropActions supportedActions) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;

private:
    // The row a key move takes the current item to, or -1 when the key is not a move or the
    // item cannot go there.
    int key_move_target(const QKeyEvent& event) const;
    void move_current_item(int to);
    void forget_removed_items(int first, int last);
    void run_drag(Qt::DropActions supportedActions);
    int drop_place(const QPoint& pos) const;
    void move_selected_item(int place);
    int indicator_y() const;

    // True while the list takes the focus.
    bool m_taking_focus = false;
};
