#pragma once
// The cells of the cover table, kept compact: one text buffer for every cell, a start and a
// length per cell and the cover id per row. Nothing is made per cell until a view asks for it.
// A change of a few covers is patched in (rows replaced, inserted, removed or moved) without
// making the other rows again.

#include <QAbstractTableModel>
#include <QColor>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

// The rows of one load: the cover ids in cover order and the text of every cell.
class CoverCells {
public:
    explicit CoverCells(int columns = 0) : m_columns(columns) {}

    int columns() const { return m_columns; }
    int rows() const { return static_cast<int>(m_ids.size()); }
    qsizetype text_size() const { return m_text.size(); }

    // A new row whose cells are empty until set.
    void add_row(int64_t cover_id);
    // Sets a cell of a row added before; the text is kept, so a cell set twice keeps the second.
    void set_cell(int row, int column, QStringView text);
    void set_cell_utf8(int row, int column, const char* utf8, int bytes);
    // Returns spare capacity once every row is in.
    void squeeze();

    // Row patches. A replaced row's old texts stay in the buffer as waste until it is packed.
    void insert_row(int row, int64_t cover_id);
    void remove_row(int row);
    // Moves the row at `from` so that it stands at `to` afterwards.
    void move_row(int from, int to);
    // Sets every cell of `row` to the cells of `source_row` of `source`.
    void copy_row(int row, const CoverCells& source, int source_row);
    // The row of the cover, or -1.
    int find_row(int64_t cover_id) const;

    int64_t cover_id(int row) const { return m_ids[static_cast<size_t>(row)]; }
    QStringView cell(int row, int column) const;

private:
    struct Span {
        uint32_t start = 0;
        uint32_t length = 0;
    };

    Span& span(int row, int column);
    // Room for `length` more characters at the end of the text buffer; returns where they go.
    QChar* grow_text(qsizetype length);
    // Writes the texts again without the waste, once the waste outweighs the texts in use.
    void pack_when_wasteful();

    int m_columns;
    std::vector<int64_t> m_ids;
    std::vector<Span> m_spans; // row by row
    QString m_text;
    qsizetype m_waste = 0; // characters of the buffer no span points at
};

// The row of each cover of a load, by cover id. Ids are mostly small and dense (they are given
// out in order), so most live in a plain array; the rest in a hash table.
class CoverRows {
public:
    void add(int64_t cover_id, int row);
    // The row, or -1 for an id not added.
    int find(int64_t cover_id) const;

private:
    std::vector<int> m_dense; // row + 1 by id; 0 for none
    std::unordered_map<int64_t, int> m_sparse;
};

class CoverTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Sets the column labels; columns are added or dropped at the end, so the columns that stay
    // keep their place (and their width in the view).
    void set_column_labels(const QStringList& labels);
    // Replaces every cell. Rows are added or dropped at the end, so hidden rows and the
    // selection stay with their row positions.
    void set_cells(CoverCells cells);
    // The background of every cell of a row (the drag highlight and its cleared form).
    void set_row_background(int row, const QColor& colour);

    // Whether the cell was filled by the last load (columns added since have no cells yet).
    bool has_cell(int row, int column) const;
    QStringView cell_text(int row, int column) const { return m_cells.cell(row, column); }
    // The cover id of a row, or 0 when the row has no cell that carries one.
    int64_t cover_id(int row) const;
    // The row of a cover, or -1.
    int row_of(int64_t cover_id) const { return m_cells.find_row(cover_id); }
    // What the search looks in: the row's cells in column order, each followed by one blank,
    // lower-cased. Made for every row at the first search after a load, and kept up to date by
    // the patches below.
    QStringView search_text(int row) const;

    // Patches of single rows, announced to the views as the rows they are, so that hidden rows,
    // the selection and the current row stay with their covers. `cells` has the model's columns.
    void set_row_cells(int row, const CoverCells& cells, int cells_row);
    void insert_cover_row(int row, int64_t cover_id);
    void remove_cover_row(int row);
    // Moves a row so that it stands at `to` afterwards (the order's move of a cover).
    void move_cover_row(int from, int to);

private:
    void build_search_texts() const;
    // The search text of one row, made anew from its cells.
    void set_search_text(int row) const;
    void forget_search_texts();
    void clear_backgrounds();

    QStringList m_labels;
    CoverCells m_cells;
    std::map<int, QColor> m_backgrounds;
    // One lower-cased text per row, in a one-column CoverCells; empty until the first search.
    mutable CoverCells m_search_texts{1};
    mutable bool m_search_built = false;
};
