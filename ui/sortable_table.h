#pragma once

#include <QTableWidget>

// The cover table: whole-row single selection, pixel scrolling, and a relay of column resizes.
class SortableTableWidget : public QTableWidget {
    Q_OBJECT
public:
    explicit SortableTableWidget(QWidget* parent = nullptr);

signals:
    void header_resized(int section, int new_size);
};
