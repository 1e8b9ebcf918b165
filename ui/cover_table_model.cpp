// The cells of the cover table, kept compact (see cover_table_model.h).

#include "ui/cover_table_model.h"

#include <QStringDecoder>

#include <algorithm>
#include <limits>
#include <stdexcept>

// Keeps the cover table's texts in one shared buffer with a span per cell, and serves them to the
// table view. CoverCells appends each new text at the buffer's end and counts the replaced one as
// waste, until packing copies the live texts together. CoverRows finds the row of a cover id.
// CoverTableModel wraps its row and column changes in the begin and end calls Qt requires, and
// keeps a second, one-column CoverCells of lower-cased search texts. That one is built at the
// first search, follows single-row changes and is dropped when all cells are replaced.
void CoverCells::add_row(int64_t cover_id) {
    m_ids.push_back(cover_id);
    m_spans.resize(m_spans.size() + static_cast<size_t>(m_columns));
}

// Spans lie row by row: with 5 columns, row 2 column 3 is span 2 * 5 + 3 = 13. The indexes are not
// checked here, so callers check them first.
CoverCells::Span& CoverCells::span(int row, int column) {
    return m_spans[static_cast<size_t>(row) * static_cast<size_t>(m_columns) +
                   static_cast<size_t>(column)];
}

// Lengthens the buffer and returns where the new part starts. The pointer holds only until the
// buffer next changes. Spans store 32-bit offsets, hence the limit.
QChar* CoverCells::grow_text(qsizetype length) {
    const qsizetype start = m_text.size();
    if (static_cast<uint64_t>(start) + static_cast<uint64_t>(length) >
        std::numeric_limits<uint32_t>::max())
        throw std::length_error("the cover table's texts exceed 4 GiB characters");
    // Doubling keeps the number of reallocations low over many appends. With capacity 1000, start
    // 990 and length 100, the larger value is 990 + 100 + 1024 = 2114.
    if (m_text.capacity() < start + length)
        m_text.reserve(std::max(2 * m_text.capacity(), start + length + 1024));
    m_text.resize(start + length);
    return m_text.data() + start;
}

// The text must not be a view into this object's own buffer: growing the buffer may move it while
// the text is still being read. copy_row takes a copy of the whole object for that reason.
void CoverCells::set_cell(int row, int column, QStringView text) {
    if (row < 0 || row >= rows() || column < 0 || column >= m_columns)
        return;
    // The old text stays in place, since removing it would shift the offsets other spans hold. It
    // is only counted, even when the new text is shorter.
    m_waste += span(row, column).length;
    const qsizetype start = m_text.size();
    std::copy(text.begin(), text.end(), grow_text(text.size()));
    span(row, column) = Span{static_cast<uint32_t>(start), static_cast<uint32_t>(text.size())};
    pack_when_wasteful();
}

// Decodes straight into the text buffer: no string is made per cell.
void CoverCells::set_cell_utf8(int row, int column, const char* utf8, int bytes) {
    if (row < 0 || row >= rows() || column < 0 || column >= m_columns || bytes < 0)
        return;
    // Only counts the waste and never packs; a later set_cell, copy_row or remove_row does that.
    m_waste += span(row, column).length;
    const qsizetype start = m_text.size();
    QChar* out = grow_text(bytes); // UTF-16 never needs more units than UTF-8 has bytes
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QChar* end = decoder.appendToBuffer(out, QByteArrayView(utf8, bytes));
    const qsizetype length = end - out;
    // Gives back the units reserved but not used: a kana of three UTF-8 bytes becomes one UTF-16
    // unit, so two are returned.
    m_text.resize(start + length);
    span(row, column) = Span{static_cast<uint32_t>(start), static_cast<uint32_t>(length)};
}

void CoverCells::squeeze() {
    m_text.squeeze();
    m_ids.shrink_to_fit();
    m_spans.shrink_to_fit();
}

// A row below zero is inserted first and one past the end last. The new row has only its id until
// its cells are set.
void CoverCells::insert_row(int row, int64_t cover_id) {
    row = std::clamp(row, 0, rows());
    m_ids.insert(m_ids.begin() + row, cover_id);
    m_spans.insert(m_spans.begin() + static_cast<std::ptrdiff_t>(row) * m_columns,
                   static_cast<size_t>(m_columns), Span{});
}

void CoverCells::remove_row(int row) {
    if (row < 0 || row >= rows())
        return;
    // The lengths are added to the waste before the spans are erased, as nothing else records
    // them.
    const auto first = m_spans.begin() + static_cast<std::ptrdiff_t>(row) * m_columns;
    for (auto it = first; it != first + m_columns; ++it)
        m_waste += it->length;
    m_spans.erase(first, first + m_columns);
    m_ids.erase(m_ids.begin() + row);
    pack_when_wasteful();
}

// Only ids and spans move; the texts stay where they are. The moved row ends at index `to`: moving
// 1 to 3 in A B C D E gives A C D B E.
void CoverCells::move_row(int from, int to) {
    if (from < 0 || from >= rows() || to < 0 || to >= rows() || from == to)
        return;
    const auto ids = m_ids.begin();
    const auto spans = m_spans.begin();
    const std::ptrdiff_t width = m_columns;
    if (from < to) {
        std::rotate(ids + from, ids + from + 1, ids + to + 1);
        std::rotate(spans + from * width, spans + (from + 1) * width, spans + (to + 1) * width);
    } else {
        std::rotate(ids + to, ids + from, ids + from + 1);
        std::rotate(spans + to * width, spans + from * width, spans + (from + 1) * width);
    }
}

// Copies texts only; the row keeps its own cover id. A column the source lacks reads as empty and
// clears the cell, and extra source columns are ignored.
void CoverCells::copy_row(int row, const CoverCells& source, int source_row) {
    if (&source == this) {
        const CoverCells copy = *this; // its texts would move while being copied
        copy_row(row, copy, source_row);
        return;
    }
    for (int column = 0; column < m_columns; ++column)
        set_cell(row, column, source.cell(source_row, column));
    pack_when_wasteful();
}

int CoverCells::find_row(int64_t cover_id) const {
    const auto found = std::find(m_ids.begin(), m_ids.end(), cover_id);
    return found == m_ids.end() ? -1 : static_cast<int>(found - m_ids.begin());
}

// Packing costs one pass over the texts; doing it only when at least half of the buffer is
// waste keeps its cost per patch constant on average.
void CoverCells::pack_when_wasteful() {
    // The floor of 4096 spares small buffers. In a buffer of 10000, waste of 4999 is left alone
    // and 5000 starts a packing.
    if (m_waste < 4096 || m_waste * 2 < m_text.size())
        return;
    QString packed;
    packed.reserve(m_text.size() - m_waste + 1024);
    for (Span& span : m_spans) {
        // The new start is noted before the append, and span.start is overwritten only after it,
        // because the append still reads the text at the old offset.
        const auto start = static_cast<uint32_t>(packed.size());
        packed.append(QStringView(m_text).mid(span.start, span.length));
        span.start = start;
    }
    m_text = std::move(packed);
    m_waste = 0;
}

// Returns a view into the shared buffer, valid only until a text is next added or packed. An index
// out of range gives an empty view.
QStringView CoverCells::cell(int row, int column) const {
    if (row < 0 || row >= rows() || column < 0 || column >= m_columns)
        return {};
    const Span& span = m_spans[static_cast<size_t>(row) * static_cast<size_t>(m_columns) +
                               static_cast<size_t>(column)];
    return QStringView(m_text).mid(span.start, span.length);
}

// Ids that are small for their row go into an array, others into a map, so one huge id cannot blow
// up the array. At row 0 the limit is 65536, at row 1000 it is 69536.
void CoverRows::add(int64_t cover_id, int row) {
    const int64_t dense_limit = 4 * static_cast<int64_t>(row) + 65536;
    if (cover_id < 0 || cover_id >= dense_limit) {
        m_sparse[cover_id] = row;
        return;
    }
    const auto at = static_cast<size_t>(cover_id);
    if (at >= m_dense.size())
        m_dense.resize(std::max(at + 1, 2 * m_dense.size()));
    // Stored plus one, so that the zeros resize fills in mean "no row"; row 0 is stored as 1.
    m_dense[at] = row + 1;
}

int CoverRows::find(int64_t cover_id) const {
    if (cover_id >= 0 && static_cast<size_t>(cover_id) < m_dense.size() &&
        m_dense[static_cast<size_t>(cover_id)] > 0)
        return m_dense[static_cast<size_t>(cover_id)] - 1;
    // Reached for small ids too: 70000 added at row 0 goes into the map, and the array may later
    // grow past that index, leaving a zero there.
    const auto found = m_sparse.find(cover_id);
    return found == m_sparse.end() ? -1 : found->second;
}

int CoverTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_cells.rows();
}

int CoverTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_labels.size());
}

// Labels and cells are set by separate calls, so their column counts can differ for a while; a
// cell counts only when both have its column.
bool CoverTableModel::has_cell(int row, int column) const {
    return row >= 0 && row < m_cells.rows() && column >= 0 && column < m_cells.columns() &&
           column < columnCount();
}

int64_t CoverTableModel::cover_id(int row) const {
    return has_cell(row, 0) ? m_cells.cover_id(row) : 0;
}

QVariant CoverTableModel::data(const QModelIndex& index, int role) const {
    const int row = index.row();
    if (!index.isValid() || !has_cell(row, index.column()))
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return m_cells.cell(row, index.column()).toString();
    case Qt::UserRole:
        // Every column of a row answers with the cover id, so any index of the row is enough to
        // identify the cover.
        return QVariant::fromValue<qint64>(m_cells.cover_id(row));
    case Qt::BackgroundRole: {
        const auto found = m_backgrounds.find(row);
        return found == m_backgrounds.end() ? QVariant() : QVariant(found->second);
    }
    default:
        return {};
    }
}

QVariant CoverTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Vertical)
        return section + 1;
    if (section < 0 || section >= m_labels.size())
        return {};
    return m_labels[section];
}

// Without the editable flag the view opens no editor, although data() answers EditRole.
Qt::ItemFlags CoverTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// The difference is reported as columns added or removed at the right end: going from 5 labels to
// 3 removes columns 3 and 4. Labels that stayed in number may still have new words, so the whole
// header is announced as changed afterwards.
void CoverTableModel::set_column_labels(const QStringList& labels) {
    const int before = columnCount();
    const int after = static_cast<int>(labels.size());
    if (after != before)
        forget_search_texts(); // they hold one text per column
    if (after < before) {
        beginRemoveColumns(QModelIndex(), after, before - 1);
        m_labels = labels;
        endRemoveColumns();
    } else if (after > before) {
        beginInsertColumns(QModelIndex(), before, after - 1);
        m_labels = labels;
        endInsertColumns();
    } else {
        m_labels = labels;
    }
    if (after > 0)
        emit headerDataChanged(Qt::Horizontal, 0, after - 1);
}

QStringView CoverTableModel::search_text(int row) const {
    if (!m_search_built)
        build_search_texts();
    return m_search_texts.cell(row, 0);
}

namespace {

// Appends the text lower-cased. Plain ASCII, the common case for names and numbers, is lowered
// in place; other text goes through Unicode lower-casing, which may change its length.
void append_lowered(QString& out, QStringView text) {
    const bool ascii =
        std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (!ascii) {
        out.append(text.toString().toLower());
        return;
    }
    for (const QChar c : text)
        out.append(c >= u'A' && c <= u'Z' ? QChar(c.unicode() + (u'a' - u'A')) : c);
}

} // namespace

void CoverTableModel::build_search_texts() const {
    const int columns = std::min(m_cells.columns(), columnCount());
    QString text;
    m_search_texts = CoverCells(1);
    for (int row = 0; row < m_cells.rows(); ++row) {
        text.clear();
        // Each cell is followed by a space, so "Alice" and "B12" give "alice b12 ", and a term
        // without spaces cannot match across two cells.
        for (int column = 0; column < columns; ++column) {
            append_lowered(text, m_cells.cell(row, column));
            text.append(QLatin1Char(' '));
        }
        m_search_texts.add_row(m_cells.cover_id(row));
        m_search_texts.set_cell(row, 0, text);
    }
    m_search_texts.squeeze();
    m_search_built = true;
}

void CoverTableModel::set_search_text(int row) const {
    if (!m_search_built)
        return; // made for every row at the next search
    const int columns = std::min(m_cells.columns(), columnCount());
    QString text;
    for (int column = 0; column < columns; ++column) {
        append_lowered(text, m_cells.cell(row, column));
        text.append(QLatin1Char(' '));
    }
    m_search_texts.set_cell(row, 0, text);
}

void CoverTableModel::forget_search_texts() {
    m_search_texts = CoverCells(1);
    m_search_built = false;
}

// Rows are compared by number, not by cover: going from 3 to 5 rows inserts rows 3 and 4 and
// announces rows 0 to 2 as changed. The cells are swapped between the begin and end calls, so that
// the row count changes exactly when Qt expects it.
void CoverTableModel::set_cells(CoverCells cells) {
    const int before = rowCount();
    const int after = cells.rows();
    forget_search_texts();
    // The rows that stay are replaced in place; the others are dropped or added at the end.
    if (after < before) {
        beginRemoveRows(QModelIndex(), after, before - 1);
        m_cells = std::move(cells);
        m_backgrounds.clear();
        endRemoveRows();
    } else if (after > before) {
        beginInsertRows(QModelIndex(), before, after - 1);
        m_cells = std::move(cells);
        m_backgrounds.clear();
        endInsertRows();
    } else {
        m_cells = std::move(cells);
        m_backgrounds.clear();
    }
    const int kept = std::min(before, after);
    if (kept > 0 && columnCount() > 0)
        emit dataChanged(index(0, 0), index(kept - 1, columnCount() - 1));
}

void CoverTableModel::set_row_background(int row, const QColor& colour) {
    if (row < 0 || row >= rowCount())
        return;
    m_backgrounds[row] = colour;
    if (columnCount() > 0)
        emit dataChanged(index(row, 0), index(row, columnCount() - 1), {Qt::BackgroundRole});
}

// The drag highlight belongs to a row position; a patch that shifts rows clears it.
void CoverTableModel::clear_backgrounds() {
    // The highlights are taken out before any signal goes out, so a view that asks again during
    // dataChanged already gets no background.
    const auto backgrounds = std::move(m_backgrounds);
    m_backgrounds.clear();
    for (const auto& [row, colour] : backgrounds)
        if (row < rowCount() && columnCount() > 0)
            emit dataChanged(index(row, 0), index(row, columnCount() - 1), {Qt::BackgroundRole});
}

void CoverTableModel::set_row_cells(int row, const CoverCells& cells, int cells_row) {
    if (row < 0 || row >= rowCount())
        return;
    // The cells must be copied first, since set_search_text builds its text from them.
    m_cells.copy_row(row, cells, cells_row);
    set_search_text(row);
    if (columnCount() > 0)
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

void CoverTableModel::insert_cover_row(int row, int64_t cover_id) {
    row = std::clamp(row, 0, rowCount());
    // This emits dataChanged for the old row positions, so it has to come before beginInsertRows.
    // The same order holds when a row is removed or moved.
    clear_backgrounds();
    beginInsertRows(QModelIndex(), row, row);
    m_cells.insert_row(row, cover_id);
    // Search rows are matched to table rows by position alone, so a built index must take every
    // insertion, removal and move as well.
    if (m_search_built)
        m_search_texts.insert_row(row, cover_id);
    endInsertRows();
}

void CoverTableModel::remove_cover_row(int row) {
    if (row < 0 || row >= rowCount())
        return;
    clear_backgrounds();
    beginRemoveRows(QModelIndex(), row, row);
    m_cells.remove_row(row);
    if (m_search_built)
        m_search_texts.remove_row(row);
    endRemoveRows();
}

void CoverTableModel::move_cover_row(int from, int to) {
    if (from < 0 || from >= rowCount() || to < 0 || to >= rowCount() || from == to)
        return;
    clear_backgrounds();
    // Qt counts the destination before the move: the row goes before the row now at it.
    const int destination = to > from ? to + 1 : to;
    // Moving 1 to 3 passes 4, moving 3 to 1 passes 1. Qt refuses a destination equal to `from` or
    // from + 1; the early return for equal rows rules out both.
    beginMoveRows(QModelIndex(), from, from, QModelIndex(), destination);
    m_cells.move_row(from, to);
    if (m_search_built)
        m_search_texts.move_row(from, to);
    endMoveRows();
}
