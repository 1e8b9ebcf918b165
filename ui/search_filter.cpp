// Search and filter of the cover table: the filter's choices, which rows a search text and a
// filter header leave shown, and that drags are off while either is active.

#include "ui/main_window.h"

#include "modules/diagnostics.h"
#include "modules/numbers.h"
#include "ui/main_window_gallery.h"
#include "ui/message_box.h"
#include "ui/sortable_table.h"

#include <QComboBox>
#include <QLineEdit>

#include <cmath>

namespace {

const QString kNoFilter = QStringLiteral("すべて");

} // namespace

void MainWindow::update_filter_combo() {
    const QString remembered = filter_combo->currentText();
    filter_combo->clear();
    filter_combo->addItem(kNoFilter);
    for (const TableHeader& header : header_manager->get_filter_headers())
        filter_combo->addItem(header.name);
    const int found = filter_combo->findText(remembered, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (found >= 0)
        filter_combo->setCurrentIndex(found);
}

bool MainWindow::search_or_filter_active() const {
    return !search_input->text().isEmpty() || filter_combo->currentText() != kNoFilter;
}

void MainWindow::filter_data() {
    const QString search = search_input->text().toLower();
    const QString choice = filter_combo->currentText();
    const bool active = search_or_filter_active();
    table->setDragEnabled(!active);
    table->setAcceptDrops(!active);
    try {
        apply_search_and_filter(search, choice);
    } catch (const std::exception& error) {
        print_error_line(error_text(error));
    }
    drop_hidden_selection();
    update_shown_count();
    gallery->rows_filtered();
}

std::optional<MainWindow::RowFilter>
MainWindow::read_filter(const QString& choice, const std::vector<int64_t>* covers) const {
    if (choice == kNoFilter)
        return std::nullopt;
    for (const TableHeader& header : header_manager->get_filter_headers()) {
        if (header.name != choice)
            continue;
        RowFilter filter;
        const bool text = header.field_type == HeaderType::TEXT;
        header_manager->read_header_values(
            *header.id,
            [&](int64_t cover_id, std::string_view utf8) {
                if (filter.decisions.find(cover_id) >= 0)
                    return; // the first value of a cover decides
                // A value that is no finite number counts as no value.
                const std::optional<double> number =
                    text || utf8.empty() ? std::nullopt : parse_decimal(utf8);
                const bool kept = !utf8.empty() && (text || (number && std::trunc(*number) != 0.0));
                filter.decisions.add(cover_id, kept ? 1 : 0);
            },
            covers);
        return filter;
    }
    return std::nullopt;
}

void MainWindow::apply_search_and_filter(const QString& search, const QString& choice) {
    const std::optional<RowFilter> filter = read_filter(choice);
    const CoverTableModel& model = *table->cover_model();
    // Repainting between single row changes makes a pass quadratic; set only what changes.
    table->setUpdatesEnabled(false);
    for (int row = 0; row < model.rowCount(); ++row) {
        bool shown = search.isEmpty() || model.search_text(row).contains(search);
        const int64_t cover_id = model.cover_id(row);
        if (shown && filter && cover_id != 0)
            shown = filter->keeps(cover_id);
        if (table->isRowHidden(row) == shown)
            table->setRowHidden(row, !shown);
    }
    table->setUpdatesEnabled(true);
}
