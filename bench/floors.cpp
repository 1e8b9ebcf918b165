// The floors of corvane_bench (see floors.h).

#include "bench/floors.h"

#include "bench/bench_support.h"

#include <QTableView>

#include <map>

namespace bench {

// (a): every cell's value with one query, each value's bytes touched once.
size_t scan_every_value(sql::Connection& conn) {
    size_t bytes = 0;
    sql::Statement query(conn, "SELECT cover_id, header_id, value FROM cover_fields");
    while (query.executeStep()) {
        // A null value adds nothing. Otherwise the length is added, plus one when the first byte
        // is not zero, so "Bob" adds 3 + 1 = 4; reading text[0] is what touches the value's
        // memory.
        const sql::Column value = query.getColumn(2);
        const char* text = value.text();
        bytes += text ? static_cast<size_t>(value.bytes()) + static_cast<size_t>(text[0] != 0) : 0;
    }
    return bytes;
}

// The visible cells as UTF-8, in cover order: what floor (b) holds and shows.
RawCells read_every_cell(sql::Connection& conn) {
    RawCells raw;
    std::map<int64_t, int> column_of;
    sql::Statement headers(conn, "SELECT id FROM table_headers WHERE is_visible = 1 "
                                 "ORDER BY display_order, id");
    while (headers.executeStep())
        column_of[headers.getColumn(0).getInt64()] = raw.columns++;
    std::map<int64_t, size_t> row_of;
    sql::Statement covers(conn, "SELECT id FROM covers ORDER BY display_order, id");
    // The right side of the assignment is evaluated first, so size() is read before the new id
    // goes in: the first cover gets row 0, the second row 1.
    while (covers.executeStep())
        row_of[covers.getColumn(0).getInt64()] = row_of.size();
    // One flat array, row after row: with 10 columns, row 2 and column 3 is cell 23. A cell
    // without a stored value stays an empty string.
    raw.cells.resize(row_of.size() * static_cast<size_t>(raw.columns));
    sql::Statement values(conn, "SELECT cover_id, header_id, value FROM cover_fields");
    // The values come in no set order, so the two maps place them; values under hidden headers
    // find no column and are skipped.
    while (values.executeStep()) {
        const auto row = row_of.find(values.getColumn(0).getInt64());
        const auto column = column_of.find(values.getColumn(1).getInt64());
        if (row != row_of.end() && column != column_of.end() && !values.getColumn(2).isNull())
            raw.cells[row->second * static_cast<size_t>(raw.columns) +
                      static_cast<size_t>(column->second)] = values.getColumn(2).getString();
    }
    return raw;
}

std::vector<QString> to_texts(const RawCells& raw) {
    std::vector<QString> texts;
    texts.reserve(raw.cells.size());
    for (const std::string& cell : raw.cells)
        texts.push_back(QString::fromStdString(cell));
    return texts;
}

double floor_b_ms(const RawCells& raw) {
    // The conversion to QString and the destruction of view and model, view first, count in the
    // time too.
    return time_ms([&] {
        ArrayModel model(to_texts(raw), raw.columns);
        QTableView view;
        view.setModel(&model);
        show_painted(view);
    });
}

// (c): the search's test over every row: the row's cells joined with a blank, lower-cased.
int bare_search(const std::vector<QString>& cells, int columns, const QString& needle) {
    int shown = 0;
    QString row;
    for (size_t start = 0; start + static_cast<size_t>(columns) <= cells.size();
         start += static_cast<size_t>(columns)) {
        row.clear();
        for (int c = 0; c < columns; ++c) {
            row += cells[start + static_cast<size_t>(c)];
            // The blank keeps "ab" and "c" in neighbouring cells from matching "abc".
            row += QLatin1Char(' ');
        }
        // Only the row is lower-cased, so the needle must come in lower case already.
        shown += row.toLower().contains(needle) ? 1 : 0;
    }
    return shown;
}

} // namespace bench
