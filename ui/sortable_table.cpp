#include "ui/sortable_table.h"

#include <QHeaderView>
#include <QScrollBar>

SortableTableWidget::SortableTableWidget(QWidget* parent) : QTableWidget(parent) {
    setDragEnabled(true);
    setAcceptDrops(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::InternalMove);
    connect(horizontalHeader(), &QHeaderView::sectionResized, this,
            [this](int section, int, int new_size) { emit header_resized(section, new_size); });
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalScrollBar()->setSingleStep(20);
    horizontalScrollBar()->setSingleStep(20);
}
