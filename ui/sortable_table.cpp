// The cover table: selection, scrolling and reordering rows by drag and drop.

#include "ui/sortable_table.h"

#include "ui/column_header_view.h"
#include "ui/drop_indicator.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFocusEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>

// Shows the covers and turns a drag of one row onto another into a call of the owner's callback. A
// left press records where it began, a long enough move runs start_drag, and the drag events that
// follow steer the indicator and the selection until a drop reports the source and target rows.
// The handlers share dragged_row, is_dragging and the indicator fields, which clearDragState
// resets together after a drop or a mouse release. Painting adds the indicator line on top of the
// finished table.
SortableTableWidget::SortableTableWidget(QWidget* parent)
    : QTableView(parent), m_model(new CoverTableModel(this)) {
    // Must come before the sectionResized connection below, which binds to whichever header is
    // installed at that moment.
    setHorizontalHeader(new ColumnHeaderView(this));
    setModel(m_model);
    // setModel creates the selection model, so this connection has to follow it. Another setModel
    // later would bring a new selection model that this signal no longer hears.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &SortableTableWidget::itemSelectionChanged);

    setDragEnabled(true);
    setAcceptDrops(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::InternalMove);
    // The arrow keys move between rows; Tab goes on to the next control.
    setTabKeyNavigation(false);

    drop_indicator_timer = new QTimer(this);
    drop_indicator_timer->setSingleShot(true);
    connect(drop_indicator_timer, &QTimer::timeout, this,
            &SortableTableWidget::hide_drop_indicator);

    connect(horizontalHeader(), &QHeaderView::sectionResized, this,
            [this](int section, int, int new_size) { emit header_resized(section, new_size); });
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalScrollBar()->setSingleStep(20);
    horizontalScrollBar()->setSingleStep(20);
}

int SortableTableWidget::currentRow() const {
    return currentIndex().isValid() ? currentIndex().row() : -1;
}

// Entered from the keyboard with nothing selected, the table selects its current row, or the
// first shown row when the current one is missing or hidden.
void SortableTableWidget::focusInEvent(QFocusEvent* event) {
    QTableView::focusInEvent(event);
    const bool by_tab =
        event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    if (!by_tab || selectionModel()->hasSelection())
        return;
    int row = currentRow();
    // When every row is hidden the scan ends at rowCount(), and the check below then selects
    // nothing. With row 0 hidden and row 1 shown, it stops at 1.
    if (row < 0 || isRowHidden(row)) {
        row = 0;
        while (row < rowCount() && isRowHidden(row))
            ++row;
    }
    if (row < rowCount() && columnCount() > 0) {
        selectRow(row);
        scrollTo(currentIndex());
    }
}

void SortableTableWidget::set_order_updated_callback(OrderUpdatedCallback callback) {
    _order_updated_callback = std::move(callback);
}

void SortableTableWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        drag_start_position = event->position().toPoint();
    // The base class makes the pressed row current, which is the row start_drag later reads
    // through currentRow().
    QTableView::mousePressEvent(event);
}

// Never handed on: holding a button and moving neither changes the selection nor starts the
// view's own drag.
void SortableTableWidget::mouseMoveEvent(QMouseEvent* event) {
    if (!dragEnabled() || !(event->buttons() & Qt::LeftButton) || !drag_start_position)
        return;
    // The distance is the sum of both axes: with a start distance of 10, a move of (6, 5) counts
    // as 11 and starts a drag, while (4, 5) counts as 9 and does not.
    const QPoint moved = event->position().toPoint() - *drag_start_position;
    if (moved.manhattanLength() >= QApplication::startDragDistance())
        start_drag();
}

void SortableTableWidget::start_drag() {
    is_dragging = true;
    // Kept separately because dragMoveEvent moves the current row along with the pointer. It is -1
    // when there is no current row, and then neither the highlight nor a drop does anything.
    dragged_row = currentRow();
    highlight_dragged_row();
    auto* drag = new QDrag(this);
    auto* mime = new QMimeData;
    mime->setText(QString::number(*dragged_row));
    drag->setMimeData(mime);
    // Reset before exec, which runs its own event loop: further moves cannot start a second drag
    // until a new press records a position.
    drag_start_position.reset();
    // Blocks until the drag ends; the enter, move, leave and drop handlers run inside this call.
    drag->exec(Qt::MoveAction);
}

void SortableTableWidget::mouseReleaseEvent(QMouseEvent* event) {
    QTableView::mouseReleaseEvent(event);
    clearDragState();
}

bool SortableTableWidget::accepts(const QDropEvent* event) const {
    // Both conditions matter: drags from other widgets or programs are refused, and so is one that
    // start_drag did not begin.
    return drag_source(event) == this && is_dragging;
}

// Not handed on either, so the table never scrolls by itself during a drag.
void SortableTableWidget::dragEnterEvent(QDragEnterEvent* event) {
    if (!accepts(event)) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void SortableTableWidget::dragMoveEvent(QDragMoveEvent* event) {
    if (!accepts(event)) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
    const int row = rowAt(event->position().toPoint().y());
    // The event is already accepted here, so the empty space below the rows remains a valid place
    // to drop.
    if (row < 0)
        return;
    show_drop_indicator(row);
    selectRow(row);
}

void SortableTableWidget::dragLeaveEvent(QDragLeaveEvent* event) {
    // Only the indicator goes; dragged_row and is_dragging stay, so the drag can come back into
    // the table and continue.
    hide_drop_indicator();
    QTableView::dragLeaveEvent(event);
}

void SortableTableWidget::dropEvent(QDropEvent* event) {
    if (!dragged_row || *dragged_row < 0 || !accepts(event)) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
    // Below the last row rowAt gives -1, which is taken as the last row: row 4 in a table of five.
    // A drop on the dragged row itself calls nothing.
    int target = rowAt(event->position().toPoint().y());
    if (target < 0)
        target = rowCount() - 1;
    if (target != *dragged_row && _order_updated_callback)
        _order_updated_callback(*dragged_row, target);
    clearDragState();
}

void SortableTableWidget::highlight_dragged_row() {
    if (!dragged_row || *dragged_row < 0)
        return;
    m_model->set_row_background(*dragged_row, drop_indicator::kHighlight);
    // Remembers which row was coloured, so that clearing does not depend on dragged_row.
    dragged_row_highlight = dragged_row;
}

void SortableTableWidget::clear_dragged_row_highlight() {
    if (!dragged_row_highlight || *dragged_row_highlight < 0)
        return;
    m_model->set_row_background(*dragged_row_highlight, drop_indicator::kClearedHighlight);
    dragged_row_highlight.reset();
}

void SortableTableWidget::show_drop_indicator(int row) {
    // Moves within one row neither repaint nor restart the timer. Once hiding has set the row back
    // to -1, the next move over that same row shows the line again.
    if (row == drop_indicator_row)
        return;
    drop_indicator_row = row;
    drop_indicator_visible = true;
    viewport()->update();
    drop_indicator_timer->start(drop_indicator::kDisplayMs);
}

void SortableTableWidget::hide_drop_indicator() {
    drop_indicator_visible = false;
    drop_indicator_row = -1;
    viewport()->update();
}

// Works with nothing to clear too, as after a plain click, since each step tolerates unset state.
void SortableTableWidget::clearDragState() {
    clear_dragged_row_highlight();
    hide_drop_indicator();
    dragged_row.reset();
    drag_start_position.reset();
    is_dragging = false;
}

// A dropped row takes its selection with it; the view would otherwise select a neighbour.
void SortableTableWidget::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
    // The current index is cleared before the base class runs, because that is where a neighbour
    // would be chosen. With row 3 current, removing rows 2 to 4 clears it and removing 5 to 6
    // leaves it.
    const int current = currentRow();
    if (!parent.isValid() && current >= start && current <= end)
        selectionModel()->clearCurrentIndex();
    QTableView::rowsAboutToBeRemoved(parent, start, end);
}

void SortableTableWidget::paintEvent(QPaintEvent* event) {
    QTableView::paintEvent(event);
    if (!drop_indicator_visible || drop_indicator_row < 0 || columnCount() == 0)
        return;
    drop_indicator::paint(viewport(), indicator_y());
}

// Where the dragged row lands: a row dropped on a row below its own goes below that row, one
// dropped on a row above its own goes above it.
int SortableTableWidget::indicator_y() const {
    // The rectangle is in viewport coordinates and so follows scrolling. Dragging row 1 over row 3
    // gives the bottom edge of row 3; dragging row 3 over row 1 gives the top edge of row 1.
    const QRect target = visualRect(m_model->index(drop_indicator_row, 0));
    const bool downward = dragged_row && *dragged_row >= 0 && drop_indicator_row > *dragged_row;
    return downward ? target.bottom() : target.top();
}
