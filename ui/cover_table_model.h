#pragma once
// The cells of the cover table, kept compact: one text buffer for every cell, a start and a
// length per cell and the cover id per row. Nothing is made per cell until a view asks for it.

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

    int m_columns;
    std::vector<int64_t> m_ids;
    std::vector<Span> m_spans; // row by row
    QString m_text;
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
    // What the search looks in: the row's cells in column order, each followed by one blank,
    // lower-cased. Made for every row at the first search after a load.
    QStringView search_text(int row) const;

private:
    void build_search_texts() const;

    QStringList m_labels;
    CoverCells m_cells;
    std::map<int, QColor> m_backgrounds;
    mutable QString m_search_texts;
    mutable std::vector<qsizetype> m_search_starts; // one per row, and the end
};
