/*
 * Shows the rows of a table view as a grid of covers, sharing the table's model and selection, and
 * lets the user reorder them by dragging. Cover looks are read on demand through a callback and
 * cached by cover id until forgotten. Scrolling, painting, resizing and other changes schedule one
 * combined request for the thumbnails on and near the screen; a finished one repaints the
 * viewport. A drag runs from mouse press through move to drop, which reports the source and target
 * rows to a callback; the view itself does not reorder the model.
 */
#include "ui/gallery_view.h"

#include "ui/cover_table_model.h"
#include "ui/drop_indicator.h"
#include "ui/gallery_delegate.h"
#include "ui/thumbnail_service.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFocusEvent>
#include <QHelpEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTableView>
#include <QToolTip>

#include <algorithm>

namespace {

// Thumbnails are made at multiples of this, up to the largest size.
constexpr int kEdgeStep = 32;

} // namespace

GalleryView::GalleryView(ThumbnailService& thumbnails, QWidget* parent)
    : QListView(parent), m_thumbnails(thumbnails) {
    setViewMode(QListView::IconMode);
    setMovement(QListView::Static); // the view never moves items itself
    setResizeMode(QListView::Adjust);
    setLayoutMode(QListView::Batched);
    setBatchSize(2000);
    // Holds because the delegate's size hint ignores the index; a hint that varied by cover would
    // need this turned off.
    setUniformItemSizes(true);
    setWrapping(true);
    setSpacing(6);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Must follow setMovement: static movement switches off dragging and the viewport's drops, and
    // both are needed for reordering. mouseMoveEvent also tests dragEnabled().
    setDragEnabled(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::InternalMove);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalScrollBar()->setSingleStep(20);
    setItemDelegate(new GalleryDelegate(this));

    drop_indicator_timer = new QTimer(this);
    drop_indicator_timer->setSingleShot(true);
    connect(drop_indicator_timer, &QTimer::timeout, this, &GalleryView::hide_drop_indicator);
    // The whole viewport is repainted, and the delegate's lookup then finds the new thumbnail. The
    // empty overload picks the update() without arguments.
    connect(&m_thumbnails, &ThumbnailService::thumbnail_ready, viewport(),
            qOverload<>(&QWidget::update));
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &GalleryView::schedule_wants);
}

// The model goes in first, since a selection model must belong to the view's model. Setting it
// gives the view a selection model of its own, which the table's replaces and which nothing else
// would delete. On a repeated call the view may already hold the table's, and the comparison keeps
// that one from being deleted.
void GalleryView::show_rows_of(QTableView& table) {
    setModel(table.model());
    QItemSelectionModel* own = selectionModel();
    setSelectionModel(table.selectionModel());
    if (own != table.selectionModel())
        own->deleteLater();
}

CoverTableModel* GalleryView::cover_model() const {
    return qobject_cast<CoverTableModel*>(model());
}

// Looks cached from the previous reader are dropped, so names and image paths come from the new
// one.
void GalleryView::set_cover_reader(CoverReader reader, bool names_shown) {
    m_read_cover = std::move(reader);
    m_names_shown = names_shown;
    forget_covers();
}

void GalleryView::forget_covers() {
    m_covers.clear();
    viewport()->update();
    schedule_wants();
}

// Only the named covers are read again at their next use; an empty list costs no repaint.
void GalleryView::forget_covers(const std::vector<int64_t>& covers) {
    if (covers.empty())
        return;
    for (const int64_t cover_id : covers)
        m_covers.erase(cover_id);
    viewport()->update();
    schedule_wants();
}

// Reads the look at first use and keeps it under the cover's id, so it stays right when rows
// change places. The result is null without a cover model, for id 0, or when the reader gives
// nothing. The pointer leads into the cache and must not be kept past forget_covers.
const GalleryView::CoverLook* GalleryView::cover_at(int row) const {
    const CoverTableModel* covers = cover_model();
    const int64_t cover_id = covers ? covers->cover_id(row) : 0;
    if (cover_id == 0)
        return nullptr;
    auto found = m_covers.find(cover_id);
    if (found == m_covers.end()) {
        std::optional<CoverLook> look = m_read_cover ? m_read_cover(cover_id) : std::nullopt;
        if (!look)
            return nullptr; // not kept: tried again at the next paint
        found = m_covers.emplace(cover_id, std::move(*look)).first;
    }
    return &found->second;
}

// With names shown the text comes from the model's column and needs no look; otherwise it comes
// from the cached look and is empty when there is none.
QString GalleryView::name_at(int row) const {
    if (m_names_shown && model())
        return model()->index(row, modelColumn()).data().toString();
    const CoverLook* look = cover_at(row);
    return look ? look->name : QString();
}

void GalleryView::set_thumbnail_size(int size) {
    m_thumbnail_size = std::clamp(size, kMinThumbnailSize, kMaxThumbnailSize);
    // The grid follows the item size the delegate gives; a new size lays the items out anew.
    scheduleDelayedItemsLayout();
    schedule_wants();
}

// Rounds the size up to a whole step, so small size changes can share thumbnails: 100 gives 4
// steps and 128, as do 97 and 128, unless the maximum is lower. The delegate's lookup and
// send_wants must both use this edge to mean the same thumbnail.
int GalleryView::thumbnail_edge() const {
    const int steps = (m_thumbnail_size + kEdgeStep - 1) / kEdgeStep;
    return std::min(steps * kEdgeStep, kMaxThumbnailSize);
}

// Copies the hidden state row by row, which works because both views show the same model. Updates
// are off meanwhile, so the grid is not repainted half changed, and rows already right are not
// touched.
void GalleryView::follow_hidden_rows(const QTableView& table) {
    const int rows = model() ? model()->rowCount() : 0;
    setUpdatesEnabled(false);
    for (int row = 0; row < rows; ++row) {
        const bool hidden = table.isRowHidden(row);
        if (isRowHidden(row) != hidden)
            setRowHidden(row, hidden);
    }
    setUpdatesEnabled(true);
    schedule_wants();
}

void GalleryView::follow_hidden_rows(const QTableView& table, const std::vector<int>& rows) {
    const int count = model() ? model()->rowCount() : 0;
    for (const int row : rows) {
        // The count is tested first, so a row number past the model's end is skipped.
        const bool hidden = row < count && table.isRowHidden(row);
        if (row < count && isRowHidden(row) != hidden)
            setRowHidden(row, hidden);
    }
    schedule_wants();
}

// ---- thumbnails wanted ----

void GalleryView::schedule_wants() {
    // Many calls before the event loop runs again lead to a single request. The timer is bound to
    // this view and does not fire after its destruction.
    if (m_wants_scheduled)
        return;
    m_wants_scheduled = true;
    QTimer::singleShot(0, this, &GalleryView::send_wants);
}

void GalleryView::send_wants() {
    // Cleared before the work, so a change made meanwhile can schedule another request, and before
    // the early return, so a hidden view does not block later ones. The first paint after showing
    // schedules anew.
    m_wants_scheduled = false;
    if (!isVisible())
        return;
    std::vector<QString> paths;
    // Covers without a look or an image path are left out; the order of wanted_rows is kept,
    // visible covers first.
    for (const int row : wanted_rows())
        if (const CoverLook* look = cover_at(row); look && !look->image_path.isEmpty())
            paths.push_back(look->image_path);
    m_thumbnails.want(paths, thumbnail_edge());
}

// Finishes a pending layout first, because wanted_rows goes by item positions, which are out of
// date after a size change until then.
void GalleryView::want_thumbnails_now() {
    executeDelayedItemsLayout();
    send_wants();
}

// The first row of the grid line at height y: items are laid out in row order, line by line.
int GalleryView::first_row_near(int y) const {
    int first = -1;
    const QSize grid = gridSize().isValid() ? gridSize() : sizeHintForIndex(model()->index(0, 0));
    const int step = std::max(1, grid.width());
    for (int x = step / 2; x < viewport()->width(); x += step) {
        const QModelIndex index = indexAt(QPoint(x, y));
        if (index.isValid() && (first < 0 || index.row() < first))
            first = index.row();
    }
    return first;
}

// Lists the shown rows on the screen, then those up to half a page above and one page below. At a
// height of 600 the reach runs from -300 to 1199. Both groups are in row order.
std::vector<int> GalleryView::wanted_rows() const {
    std::vector<int> on_screen;
    std::vector<int> beyond;
    if (!model() || model()->rowCount() == 0 || model()->columnCount() == 0)
        return on_screen;
    const QRect screen = viewport()->rect();
    const int page = screen.height();
    const QRect reach = screen.adjusted(0, -page / 2, 0, page);
    // Above the reach nothing is wanted; where it begins, the first item of that grid line.
    int row = std::max(0, first_row_near(reach.top() + spacing() + 1));
    for (; row < model()->rowCount(); ++row) {
        if (isRowHidden(row))
            continue;
        const QRect item = visualRect(model()->index(row, modelColumn()));
        if (item.isEmpty() || item.bottom() < reach.top())
            continue;
        // Items run down the grid in row order, so every later row lies below the reach too.
        if (item.top() > reach.bottom())
            break;
        (item.intersects(screen) ? on_screen : beyond).push_back(row);
    }
    on_screen.insert(on_screen.end(), beyond.begin(), beyond.end());
    return on_screen;
}

// The base class paints first, so the drop line lies on top of the items. Each paint also
// schedules a request, which covers changes of layout that have no signal of their own here.
void GalleryView::paintEvent(QPaintEvent* event) {
    QListView::paintEvent(event);
    schedule_wants();
    if (!drop_indicator_visible || drop_indicator_row < 0 || !model())
        return;
    const QRect target = visualRect(model()->index(drop_indicator_row, modelColumn()));
    if (target.isEmpty())
        return;
    // Dropped after its own place the cover lands behind the target; before it, in front.
    const bool later = dragged_row && *dragged_row >= 0 && drop_indicator_row > *dragged_row;
    const int gap = spacing() / 2 + 1;
    const int x = later ? target.right() + gap : target.left() - gap;
    drop_indicator::paint_vertical(viewport(), std::max(2, x), target.top(), target.bottom());
}

// The full name of the cover under the pointer; the item shows it elided.
bool GalleryView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(help->pos());
        const QString name = index.isValid() ? name_at(index.row()) : QString();
        if (!name.isEmpty())
            QToolTip::showText(help->globalPos(), name, viewport(), visualRect(index));
        else
            QToolTip::hideText();
        // Handled here even without a name, so the base class does not show a tooltip of its own.
        return true;
    }
    // A new height changes which rows are within reach.
    if (event->type() == QEvent::Resize)
        schedule_wants();
    return QListView::viewportEvent(event);
}

// Entered from the keyboard with nothing selected, the gallery selects the first shown cover.
void GalleryView::focusInEvent(QFocusEvent* event) {
    QListView::focusInEvent(event);
    // Focus gained by a click or by the window's return leaves the selection as it is.
    const bool by_tab =
        event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    if (!by_tab || !model() || selectionModel()->hasSelection())
        return;
    for (int row = 0; row < model()->rowCount(); ++row) {
        if (!isRowHidden(row) && model()->columnCount() > 0) {
            setCurrentIndex(model()->index(row, modelColumn()));
            scrollTo(currentIndex());
            return;
        }
    }
}

// A right click only on a cover; from the keyboard on the current cover, or in the middle.
void GalleryView::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    if (event->reason() != QContextMenuEvent::Keyboard) {
        const QModelIndex index = indexAt(event->pos());
        if (!index.isValid())
            return;
        // Selected before the signal goes out, so its receiver finds the clicked cover current.
        // Whole rows are selected because the table shares this selection.
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                     QItemSelectionModel::Rows);
        emit menu_requested(event->globalPos(), false);
        return;
    }
    const QRect item = visualRect(currentIndex());
    // The current cover may be scrolled out of sight; the menu then opens in the middle of the
    // viewport.
    const bool on_item = selectionModel()->hasSelection() && viewport()->rect().intersects(item);
    const QPoint at = on_item ? item.center() : viewport()->rect().center();
    emit menu_requested(viewport()->mapToGlobal(at), true);
}

// ---- reordering ----

void GalleryView::set_order_updated_callback(OrderUpdatedCallback callback) {
    m_order_updated = std::move(callback);
}

void GalleryView::mousePressEvent(QMouseEvent* event) {
    // Only a left press sets the start point, and without one mouseMoveEvent starts no drag. The
    // base class then makes the pressed item current, which is what start_drag reads.
    if (event->button() == Qt::LeftButton)
        drag_start_position = event->position().toPoint();
    QListView::mousePressEvent(event);
}

// Never handed on: holding a button and moving neither changes the selection nor starts the
// view's own drag.
void GalleryView::mouseMoveEvent(QMouseEvent* event) {
    if (!dragEnabled() || !(event->buttons() & Qt::LeftButton) || !drag_start_position)
        return;
    const QPoint moved = event->position().toPoint() - *drag_start_position;
    // The distance is the sum of both directions: with a start distance of 10, a move by 6 and 4
    // is enough. start_drag clears the start point, so one press starts one drag at most.
    if (moved.manhattanLength() >= QApplication::startDragDistance())
        start_drag();
}

// All state must be set before exec, which runs its own event loop and delivers the enter, move
// and drop events of this drag before it returns. The row is kept apart because dragMoveEvent
// makes the cover under the pointer current. It is -1 without a current cover, and dropEvent
// refuses that.
void GalleryView::start_drag() {
    is_dragging = true;
    dragged_row = currentIndex().isValid() ? currentIndex().row() : -1;
    set_dragged_tint(*dragged_row, true);
    auto* drag = new QDrag(this);
    auto* mime = new QMimeData;
    mime->setText(QString::number(*dragged_row));
    drag->setMimeData(mime);
    drag_start_position.reset();
    drag->exec(Qt::MoveAction);
}

void GalleryView::set_dragged_tint(int row, bool on) {
    if (row >= 0 && cover_model())
        cover_model()->set_row_background(row, on ? drop_indicator::kHighlight
                                                  : drop_indicator::kClearedHighlight);
}

void GalleryView::mouseReleaseEvent(QMouseEvent* event) {
    QListView::mouseReleaseEvent(event);
    clearDragState();
}

// Both tests are needed: the drag must come from this view, and start_drag must have set up its
// state.
bool GalleryView::accepts(const QDropEvent* event) const {
    return drag_source(event) == this && is_dragging;
}

void GalleryView::dragEnterEvent(QDragEnterEvent* event) {
    if (!accepts(event)) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

// Not handed on either, so the gallery never scrolls by itself during a drag.
void GalleryView::dragMoveEvent(QDragMoveEvent* event) {
    if (!accepts(event)) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid())
        return;
    // Over a gap between items the last indicator and selection stay, since the code returns
    // before this.
    show_drop_indicator(index.row());
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                 QItemSelectionModel::Rows);
}

// Only the indicator goes; the dragged row and its tint remain, so the pointer can come back and
// drop.
void GalleryView::dragLeaveEvent(QDragLeaveEvent* event) {
    hide_drop_indicator();
    QListView::dragLeaveEvent(event);
}

// Gives -1 for a missing or empty model, which dropEvent takes as no target.
int GalleryView::last_row() const {
    return model() ? model()->rowCount() - 1 : -1;
}

void GalleryView::dropEvent(QDropEvent* event) {
    if (!dragged_row || *dragged_row < 0 || !accepts(event)) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
    const QModelIndex index = indexAt(event->position().toPoint());
    // A drop on empty space means the end: with 5 rows, target 4. Dropping a cover on its own
    // place calls nothing.
    const int target = index.isValid() ? index.row() : last_row();
    if (target != *dragged_row && target >= 0 && m_order_updated)
        m_order_updated(*dragged_row, target);
    clearDragState();
}

void GalleryView::show_drop_indicator(int row) {
    // Staying on one row does not restart the timer, so the line goes out after its display time;
    // moving to another row starts the time again.
    if (row == drop_indicator_row)
        return;
    drop_indicator_row = row;
    drop_indicator_visible = true;
    viewport()->update();
    drop_indicator_timer->start(drop_indicator::kDisplayMs);
}

void GalleryView::hide_drop_indicator() {
    drop_indicator_visible = false;
    // Without this reset, the test in show_drop_indicator would keep the line from coming back on
    // the same row.
    drop_indicator_row = -1;
    viewport()->update();
}

// The tint is removed while the row is still known, before the reset. After a plain click no row
// is set, and no tint is touched.
void GalleryView::clearDragState() {
    if (dragged_row)
        set_dragged_tint(*dragged_row, false);
    hide_drop_indicator();
    dragged_row.reset();
    drag_start_position.reset();
    is_dragging = false;
}
