#pragma once
// The floors of corvane_bench: what reading and showing the catalogue costs at the least, with
// no window of ours around it.

#include "modules/sqlite_connection.h"

#include <QAbstractTableModel>
#include <QString>

#include <string>
#include <vector>

namespace bench {

// The visible cells as UTF-8, row by row, and the column count.
struct RawCells {
    std::vector<std::string> cells;
    int columns = 0;
};

// (a): every cell's value with one query, each value's bytes touched once.
size_t scan_every_value(sql::Connection& conn);

// The visible cells as UTF-8, in cover order: what floor (b) holds and shows.
RawCells read_every_cell(sql::Connection& conn);

// (b): the cells in a plain array of texts behind a table view.
class ArrayModel : public QAbstractTableModel {
public:
    ArrayModel(std::vector<QString> cells, int columns)
        : m_cells(std::move(cells)), m_columns(columns) {}
    int rowCount(const QModelIndex& = QModelIndex()) const override {
        return m_columns ? static_cast<int>(m_cells.size()) / m_columns : 0;
    }
    int columnCount(const QModelIndex& = QModelIndex()) const override { return m_columns; }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole)
            return {};
        return m_cells[static_cast<size_t>(index.row() * m_columns + index.column())];
    }
    const std::vector<QString>& cells() const { return m_cells; }

private:
    std::vector<QString> m_cells;
    int m_columns;
};

std::vector<QString> to_texts(const RawCells& raw);

// (b) timed: the cells made texts, put behind a table view and painted.
double floor_b_ms(const RawCells& raw);

// (c): the search's test over every row: the row's cells joined with a blank, lower-cased.
int bare_search(const std::vector<QString>& cells, int columns, const QString& needle);

} // namespace bench
