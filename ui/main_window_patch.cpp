// The main window brought up to date after a change of a few covers: the rows, their search
// texts, which of them a search or filter hides, the gallery and the statistics follow what the
// change did, read for the covers it touched alone. What it shows is what a full load shows.

#include "ui/main_window.h"

#include "modules/cover_order.h"
#include "modules/diagnostics.h"
#include "ui/cover_patch.h"
#include "ui/main_window_gallery.h"
#include "ui/message_box.h"
#include "ui/sortable_table.h"

#include <QComboBox>
#include <QLineEdit>

#include <algorithm>
#include <set>

namespace {

void add_row(std::vector<int>& rows, int row) {
    if (row >= 0)
        rows.push_back(row);
}

} // namespace

void MainWindow::patch_covers(const CoverPatch& patch) {
    CoverTableModel& model = *table->cover_model();
    for (const int64_t cover_id : patch.removed)
        model.remove_cover_row(model.row_of(cover_id));
    std::vector<int> touched;
    if (patch.moved) {
        const auto [from, to] = *patch.moved;
        model.move_cover_row(from, to);
        for (int row = std::min(from, to); row <= std::max(from, to); ++row)
            touched.push_back(row);
    }
    std::vector<int64_t> changed = place_covers(patch.placed, touched);
    changed.insert(changed.end(), patch.changed.begin(), patch.changed.end());
    read_rows(changed);
    for (const int64_t cover_id : changed)
        add_row(touched, model.row_of(cover_id));
    std::sort(touched.begin(), touched.end());
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    decide_shown(touched);
    drop_hidden_selection();
    gallery->rows_patched(changed, touched);
    // As a load does, the patch ends with the statistics refresh.
    update_statistics();
    update_shown_count();
}

// Puts each cover where the store's order has it now, in the order of their places, so that
// each place counts the covers placed before it; a cover no longer stored loses its row. A
// single cover that moved keeps its cells; the others are returned to be read.
std::vector<int64_t> MainWindow::place_covers(const std::vector<int64_t>& covers,
                                              std::vector<int>& touched) {
    CoverTableModel& model = *table->cover_model();
    std::vector<std::pair<int, int64_t>> places;
    for (const int64_t cover_id : covers) {
        const auto position =
            covers.size() == 1 ? place_among_rows(cover_id) : db->cover_position(cover_id);
        if (position)
            places.emplace_back(*position, cover_id);
        else
            model.remove_cover_row(model.row_of(cover_id));
    }
    std::sort(places.begin(), places.end());
    std::vector<int64_t> to_read;
    if (places.size() == 1 && model.row_of(places.front().second) >= 0) {
        const int from = model.row_of(places.front().second);
        const int to = std::min(places.front().first, model.rowCount() - 1);
        model.move_cover_row(from, to);
        for (int row = std::min(from, to); row <= std::max(from, to); ++row)
            touched.push_back(row);
        return to_read;
    }
    for (const auto& [position, cover_id] : places)
        model.remove_cover_row(model.row_of(cover_id));
    for (const auto& [position, cover_id] : places) {
        model.insert_cover_row(position, cover_id);
        to_read.push_back(cover_id);
    }
    return to_read;
}

// The place of one cover among the model's other rows, which stand in the store's order: each
// question asks the store which of two covers comes first, instead of counting through the
// whole collection. The questions start at the cover's order value, which is its place unless
// covers before it were taken away since the order was last renumbered: a cover put back where
// it stood is placed after two questions. Counted as before when a row's cover is gone too.
std::optional<int> MainWindow::place_among_rows(int64_t cover_id) {
    const CoverTableModel& model = *table->cover_model();
    const int own = model.row_of(cover_id);
    const int others = model.rowCount() - (own >= 0 ? 1 : 0);
    if (others == 0)
        return db->cover_position(cover_id);
    const int64_t value = db->order_value(cover_id).value_or(0);
    const int guess = static_cast<int>(std::clamp<int64_t>(value, 0, others));
    const std::optional<int> place = place_from_guess(others, guess, [&](int other) {
        const int row = own >= 0 && other >= own ? other + 1 : other;
        return db->comes_before(model.cover_id(row), cover_id);
    });
    return place ? place : db->cover_position(cover_id);
}

// The cells of the covers' rows, read again from the store.
void MainWindow::read_rows(const std::vector<int64_t>& covers) {
    if (covers.empty())
        return;
    CoverTableModel& model = *table->cover_model();
    // The columns as the model has them: a patch never changes them.
    const std::vector<int64_t>& header_ids = column_headers;
    CoverCells cells(static_cast<int>(header_ids.size()));
    std::vector<int64_t> present;
    for (const int64_t cover_id : std::set<int64_t>(covers.begin(), covers.end()))
        if (model.row_of(cover_id) >= 0) {
            present.push_back(cover_id);
            cells.add_row(cover_id);
        }
    header_manager->read_cover_values(
        header_ids, present, [&](int64_t cover_id, int column, const char* utf8, int bytes) {
            const auto at = std::lower_bound(present.begin(), present.end(), cover_id);
            cells.set_cell_utf8(static_cast<int>(at - present.begin()), column, utf8, bytes);
        });
    for (int row = 0; row < cells.rows(); ++row)
        model.set_row_cells(model.row_of(cells.cover_id(row)), cells, row);
}

// Whether the search and the filter leave each of the rows shown, the filter's values read for
// their covers alone.
void MainWindow::decide_shown(const std::vector<int>& rows) {
    if (rows.empty())
        return;
    const CoverTableModel& model = *table->cover_model();
    const QString search = search_input->text().toLower();
    std::vector<int64_t> covers;
    for (const int row : rows)
        covers.push_back(model.cover_id(row));
    const std::optional<RowFilter> filter = read_filter(filter_combo->currentText(), &covers);
    for (const int row : rows) {
        bool shown = search.isEmpty() || model.search_text(row).contains(search);
        const int64_t cover_id = model.cover_id(row);
        if (shown && filter && cover_id != 0)
            shown = filter->keeps(cover_id);
        if (table->isRowHidden(row) == shown)
            table->setRowHidden(row, !shown);
    }
}

// After a command that stood: the patch, or a full load should the patch fail. A failure of
// both is printed only, as the change itself is stored.
void MainWindow::show_change(const CoverPatch& patch) {
    // One command's change: the tables are stamped again and again while it is shown.
    const sql::Connection::VersionsHeld held(db->conn());
    try {
        if (!table_behind_store()) {
            patch_covers(patch);
            return;
        }
    } catch (const std::exception& error) {
        print_error_line(error_text(error));
    }
    reload_covers();
}

// Another program's commit since the table was read: what it changed shows only when every row
// is read again (this connection's own commits leave the version as it is).
bool MainWindow::table_behind_store() {
    return db->conn().tables_stamp({}).data_version != table_read_version;
}

// Every row read again, as the table was first loaded, with the selected cover kept; a failure
// is printed only.
void MainWindow::reload_covers() {
    try {
        load_data(true);
        filter_data();
    } catch (const std::exception& error) {
        print_error_line(error_text(error));
    }
}

void MainWindow::follow_header_change() {
    std::vector<int64_t> columns;
    for (const TableHeader& header : header_manager->get_headers(true))
        columns.push_back(*header.id);
    if (columns != column_headers || table_behind_store()) {
        follow_header_catalog();
        return;
    }
    // A rename, a type or a flag: the cells stay as they are.
    update_table_headers();
    update_filter_combo();
    if (search_or_filter_active())
        filter_data(); // the chosen header's type or values decide what it keeps
    // The two statistics refreshes of a header change, as when the table is loaded again.
    update_statistics();
    update_statistics();
}

// A cover the search or the filter now hides is no longer the selected one: its picture and the
// edit and delete buttons go with it, as when it was never shown. Nor is it the current one, which
// a screen reader reports as focused and the arrow keys start from: with none current, they
// start from the first shown row.
void MainWindow::drop_hidden_selection() {
    const QList<int> rows = selected_rows();
    if (!rows.isEmpty() && table->isRowHidden(rows.first()))
        table->clearSelection();
    const QModelIndex current = table->currentIndex();
    if (current.isValid() && table->isRowHidden(current.row()))
        table->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
}
