#pragma once

#include "ui/cover_table_model.h"

#include <QDropEvent>
#include <QPoint>
#include <QTableView>
#include <QTimer>

#include <functional>
#include <optional>

// The cover table: whole-row single selection, pixel scrolling, a relay of column resizes, and
// reordering of rows by dragging one onto another. Tab and Shift+Tab leave it; entering it with
// them selects a row, so the commands on the selected cover can be reached next. The table starts
// its drags itself and never moves its own rows: a drop tells the owner, which stores the new order
// and reloads.
class SortableTableWidget : public QTableView {
    Q_OBJECT
public:
    using OrderUpdatedCallback = std::function<void(int from_row, int to_row)>;

    explicit SortableTableWidget(QWidget* parent = nullptr);

    CoverTableModel* cover_model() const { return m_model; }
    int rowCount() const { return m_model->rowCount(); }
    int columnCount() const { return m_model->columnCount(); }
    // The current row, or -1 when there is none.
    int currentRow() const;

    void set_order_updated_callback(OrderUpdatedCallback callback);

    void highlight_dragged_row();
    void clear_dragged_row_highlight();
    void show_drop_indicator(int row);
    void hide_drop_indicator();
    void clearDragState();

    OrderUpdatedCallback _order_updated_callback;
    std::optional<QPoint> drag_start_position;
    bool is_dragging = false;
    std::optional<int> dragged_row;
    std::optional<int> dragged_row_highlight;
    int drop_indicator_row = -1;
    bool drop_indicator_visible = false;
    QTimer* drop_indicator_timer;

signals:
    void header_resized(int section, int new_size);
    void itemSelectionChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;

    // The widget a drag came from; Qt knows it only while one of its own drags runs.
    virtual const QObject* drag_source(const QDropEvent* event) const { return event->source(); }

private:
    void start_drag();
    bool accepts(const QDropEvent* event) const;
    int indicator_y() const;

    CoverTableModel* m_model;
};
