#pragma once
// Reading the cover table as a user or a screen reader sees it: labels, cell texts, the cover id
// under UserRole, flags and the selected rows.

#include "ui/sortable_table.h"

#include <QAbstractItemModel>
#include <QItemSelectionModel>
#include <QList>
#include <QStringList>

inline QModelIndex cell_index(const QAbstractItemView& table, int row, int column) {
    return table.model()->index(row, column);
}

inline QString cell(const QAbstractItemView& table, int row, int column) {
    return cell_index(table, row, column).data(Qt::DisplayRole).toString();
}

inline qint64 cell_id(const QAbstractItemView& table, int row, int column) {
    return cell_index(table, row, column).data(Qt::UserRole).toLongLong();
}

inline QStringList column_labels(const QAbstractItemView& table) {
    QStringList labels;
    for (int c = 0; c < table.model()->columnCount(); ++c)
        labels << table.model()->headerData(c, Qt::Horizontal).toString();
    return labels;
}

// The texts of one column, top to bottom.
inline QStringList column_texts(const QAbstractItemView& table, int column) {
    QStringList texts;
    for (int r = 0; r < table.model()->rowCount(); ++r)
        texts << cell(table, r, column);
    return texts;
}

// The distinct selected rows, ascending.
inline QList<int> selected_rows(const QAbstractItemView& table) {
    QList<int> rows;
    for (const QModelIndex& index : table.selectionModel()->selectedIndexes())
        if (!rows.contains(index.row()))
            rows << index.row();
    std::sort(rows.begin(), rows.end());
    return rows;
}
