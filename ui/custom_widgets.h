#pragma once

#include <QColor>
#include <QListWidget>

#include <optional>

class QDragLeaveEvent;
class QDragMoveEvent;
class QDropEvent;
class QPaintEvent;
class QTimer;

// A list whose items the user reorders by drag and drop. The dragged item is tinted, a line
// with an arrow head marks where it would land, and a drop at another row is announced with
// itemMoved before the list's own move runs, so a receiver may rebuild the list first.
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

private:
    void forget_removed_items(int first, int last);
    void run_drag(Qt::DropActions supportedActions);
    int drop_place(const QPoint& pos) const;
    void move_selected_item(int place);
    int indicator_y() const;
};
