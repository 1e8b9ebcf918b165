// The list whose items are reordered by drag and drop or from the keyboard.

#include "ui/custom_widgets.h"

#include "ui/drop_indicator.h"

#include <QCursor>
#include <QDrag>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>

SortableListWidget::SortableListWidget(QWidget* parent)
    : QListWidget(parent), drop_indicator_timer(new QTimer(this)) {
    setDragDropMode(QAbstractItemView::InternalMove);
    setSelectionMode(QAbstractItemView::SingleSelection);
    drop_indicator_timer->setSingleShot(true);
    connect(drop_indicator_timer, &QTimer::timeout, this, &SortableListWidget::hide_drop_indicator);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalScrollBar()->setSingleStep(kScrollStep);
    horizontalScrollBar()->setSingleStep(kScrollStep);

    // A receiver of itemMoved may rebuild the list, which deletes the items recorded here:
    // forget them as they go, so nothing ever touches a deleted item.
    connect(model(), &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex&, int first, int last) { forget_removed_items(first, last); });
    connect(model(), &QAbstractItemModel::modelAboutToBeReset, this,
            [this] { forget_removed_items(0, count() - 1); });
}

SortableListWidget::~SortableListWidget() {
    // The base class empties the model while it is destroyed; this part is gone by then.
    disconnect(model(), nullptr, this, nullptr);
}

void SortableListWidget::forget_removed_items(int first, int last) {
    for (int row = first; row <= last; ++row) {
        const QListWidgetItem* removed = item(row);
        if (removed == nullptr)
            continue;
        if (removed == dragged_item_highlight)
            dragged_item_highlight = nullptr;
        if (removed == _dragStartItem)
            _dragStartItem = nullptr;
    }
}

void SortableListWidget::begin_drag() {
    if (QListWidgetItem* current = currentItem()) {
        _dragStartIndex = currentRow();
        _dragStartItem = current;
    } else {
        _dragStartIndex.reset();
        _dragStartItem = nullptr;
    }
    highlight_dragged_item();
}

void SortableListWidget::startDrag(Qt::DropActions supportedActions) {
    begin_drag();
    run_drag(supportedActions);
    clearDragState();
}

// The drag of the selected item, with the list's own drag data and the item's picture. Unlike
// QAbstractItemView::startDrag it never takes the source out of the list after a move: the
// move is made in dropEvent, on the list as the receivers of itemMoved left it.
void SortableListWidget::run_drag(Qt::DropActions supportedActions) {
    const QModelIndexList selected = selectedIndexes();
    if (selected.isEmpty())
        return;
    QMimeData* data = model()->mimeData(selected);
    if (data == nullptr)
        return;
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    const QRect rect = visualRect(selected.first());
    drag->setPixmap(viewport()->grab(rect));
    drag->setHotSpot(viewport()->mapFromGlobal(QCursor::pos()) - rect.topLeft());
    // Returns when the drag has ended, by a drop or by cancelling.
    drag->exec(supportedActions & Qt::MoveAction, Qt::MoveAction);
}

void SortableListWidget::highlight_dragged_item() {
    if (_dragStartItem == nullptr)
        return;
    _dragStartItem->setBackground(drop_indicator::kHighlight);
    dragged_item_highlight = _dragStartItem;
}

void SortableListWidget::clear_dragged_item_highlight() {
    // A recorded item is still in the list: removed items are forgotten as they go.
    if (dragged_item_highlight == nullptr)
        return;
    dragged_item_highlight->setBackground(drop_indicator::kClearedHighlight);
    dragged_item_highlight = nullptr;
}

void SortableListWidget::show_drop_indicator(int index) {
    if (index == drop_indicator_index)
        return;
    drop_indicator_index = index;
    drop_indicator_visible = true;
    viewport()->update();
    drop_indicator_timer->start(drop_indicator::kDisplayMs);
}

void SortableListWidget::hide_drop_indicator() {
    drop_indicator_visible = false;
    drop_indicator_index = -1;
    viewport()->update();
}

void SortableListWidget::clearDragState() {
    clear_dragged_item_highlight();
    hide_drop_indicator();
    _dragStartIndex.reset();
    _dragStartItem = nullptr;
}

void SortableListWidget::dragMoveEvent(QDragMoveEvent* event) {
    QListWidget::dragMoveEvent(event);
    const QPoint pos = event->position().toPoint();
    if (QListWidgetItem* under = itemAt(pos)) {
        show_drop_indicator(row(under));
    } else if (count() > 0 && pos.y() > visualItemRect(item(count() - 1)).bottom()) {
        show_drop_indicator(count());
    }
    // Over a gap between items, or in an empty list, the indicator stays where it was.
}

void SortableListWidget::dragLeaveEvent(QDragLeaveEvent* event) {
    hide_drop_indicator();
    QListWidget::dragLeaveEvent(event);
}

void SortableListWidget::dropEvent(QDropEvent* event) {
    if (!_dragStartIndex || _dragStartItem == nullptr) {
        event->ignore();
        return;
    }
    const int from = *_dragStartIndex;
    QListWidgetItem* moved = _dragStartItem;
    const QListWidgetItem* target = itemAt(event->position().toPoint());
    const int to = target != nullptr ? row(target) : count() - 1;

    if (to != from) {
        const int place = drop_place(event->position().toPoint());
        emit itemMoved(moved, from, to);
        // The receivers may have rebuilt the list (`moved` may be gone): the move works on the
        // list as they left it, and a receiver that put the item in place leaves nothing to do.
        move_selected_item(place);
        event->setDropAction(Qt::MoveAction);
    } else {
        // No action, so the drag does not take the item out of the list when it returns.
        event->setDropAction(Qt::IgnoreAction);
    }
    event->accept();
    _dragStartIndex.reset();
    _dragStartItem = nullptr;
    hide_drop_indicator();
}

// Where a dropped item goes: above the item under the pointer when the pointer is in its upper
// half, below it otherwise, and after the last item below all items.
int SortableListWidget::drop_place(const QPoint& pos) const {
    const QListWidgetItem* under = itemAt(pos);
    if (under == nullptr)
        return count();
    const QRect rect = visualItemRect(under);
    return pos.y() < rect.center().y() ? row(under) : row(under) + 1;
}

// Moves the selected item to place, unless that is its own row or the row just after it.
void SortableListWidget::move_selected_item(int place) {
    const QList<QListWidgetItem*> selected = selectedItems();
    if (selected.isEmpty())
        return;
    const int from = row(selected.first());
    if (place == from || place == from + 1)
        return;
    model()->moveRow(QModelIndex(), from, QModelIndex(), std::min(place, count()));
}

// Where the dragged item lands: an item dropped on an item below its own goes below that item,
// one dropped on an item above its own goes above it, and one dropped below the last item goes
// to the end.
int SortableListWidget::indicator_y() const {
    if (drop_indicator_index < count()) {
        const QRect target = visualItemRect(item(drop_indicator_index));
        const bool downward = _dragStartIndex && drop_indicator_index > *_dragStartIndex;
        return downward ? target.bottom() : target.top();
    }
    if (count() > 0)
        return visualItemRect(item(count() - 1)).bottom();
    return 0;
}

void SortableListWidget::paintEvent(QPaintEvent* event) {
    QListWidget::paintEvent(event);
    if (!drop_indicator_visible || drop_indicator_index < 0)
        return;
    drop_indicator::paint(viewport(), indicator_y());
}

// Taking the focus, a list view makes its first item current; this one leaves the current item
// as it is, so that a form showing the current item keeps what the user was doing.
void SortableListWidget::focusInEvent(QFocusEvent* event) {
    m_taking_focus = true;
    QListWidget::focusInEvent(event);
    m_taking_focus = false;
}

QModelIndex SortableListWidget::moveCursor(CursorAction cursorAction,
                                           Qt::KeyboardModifiers modifiers) {
    if (m_taking_focus)
        return {};
    return QListWidget::moveCursor(cursorAction, modifiers);
}

void SortableListWidget::keyPressEvent(QKeyEvent* event) {
    const bool move_key = event->modifiers() == Qt::ControlModifier &&
                          (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down ||
                           event->key() == Qt::Key_Home || event->key() == Qt::Key_End);
    if (!move_key) {
        QListWidget::keyPressEvent(event);
        return;
    }
    // Taken even when the item cannot move, so the keys never move the current item instead.
    event->accept();
    const int to = key_move_target(*event);
    if (to >= 0)
        move_current_item(to);
}

// A key move follows a drag's rules: only an item that can be dragged moves.
int SortableListWidget::key_move_target(const QKeyEvent& event) const {
    const QListWidgetItem* current = currentItem();
    if (current == nullptr || !(current->flags() & Qt::ItemIsDragEnabled))
        return -1;
    const int from = row(current);
    int to = from;
    switch (event.key()) {
    case Qt::Key_Up:
        to = from - 1;
        break;
    case Qt::Key_Down:
        to = from + 1;
        break;
    case Qt::Key_Home:
        to = 0;
        break;
    default:
        to = count() - 1;
        break;
    }
    return to >= 0 && to < count() && to != from ? to : -1;
}

void SortableListWidget::move_current_item(int to) {
    QListWidgetItem* moved = currentItem();
    const int from = row(moved);
    const QPersistentModelIndex place = model()->index(from, 0);
    emit itemMoved(moved, from, to);
    // A receiver that rebuilt the list has put the item in place; otherwise it moves here.
    if (!place.isValid() || place.row() != from)
        return;
    model()->moveRow(QModelIndex(), from, QModelIndex(), to > from ? to + 1 : to);
    setCurrentRow(to);
}
