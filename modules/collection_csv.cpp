/*
 * Writes the collection to a CSV file and brings a CSV file in as new covers; existing covers are
 * not updated. Export reads the headers, covers and values first, then writes them in batches
 * through a ReplacingFile that is committed last. Import passes one CsvImport along:
 * read_csv_import decodes the bytes and gives each column a use, check_import_rows judges the rows
 * by those uses, and import_csv_rows checks them again, copies the pictures and inserts the rows
 * in one transaction. Rows are identified throughout by CsvRecord::line, which the problems and
 * the skipped set share. Any change to a column's use therefore belongs before the check.
 */
#include "modules/collection_csv.h"

#include "modules/field_rules.h"
#include "modules/import_journal.h"
#include "modules/numbers.h"
#include "modules/transfer_faults.h"
#include "modules/work_files.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <unordered_map>

namespace {

const QString kCoverNameHeader = QStringLiteral("カバー名");
// Also the size of an export's write batch, so it bounds the text held in memory there.
constexpr int64_t kRowsPerReport = 500;

// Whitespace alone counts as empty throughout the import, so such a cell is never stored as a
// value.
bool is_blank(const QString& text) {
    return text.trimmed().isEmpty();
}

// ---- export ----

// Every value of every cover, by cover id, in header columns; the value written last wins, as
// it does when the table shows it.
std::unordered_map<int64_t, QStringList> read_values(sql::Connection& conn,
                                                     const std::vector<TableHeader>& headers) {
    // Header id to its index in `headers`; the same index is used for the cells of each row
    // returned.
    std::unordered_map<int64_t, int> column_of;
    for (size_t i = 0; i < headers.size(); ++i)
        column_of[*headers[i].id] = static_cast<int>(i);
    std::unordered_map<int64_t, QStringList> values;
    sql::Statement query(conn, "SELECT cover_id, header_id, value FROM cover_fields "
                               "WHERE value IS NOT NULL ORDER BY id");
    while (query.executeStep()) {
        // A value whose header is not in the given list has no column and is left out.
        const auto column = column_of.find(query.getColumn(1).getInt64());
        if (column == column_of.end())
            continue;
        QStringList& row = values[query.getColumn(0).getInt64()];
        // First value seen for this cover: the row gets one null cell per header, so callers may
        // index it by any header position.
        if (row.isEmpty())
            row.resize(static_cast<qsizetype>(headers.size()));
        const sql::Column value = query.getColumn(2);
        row[column->second] = QString::fromUtf8(value.text(), value.bytes());
    }
    return values;
}

// A number header's value that parses goes out exactly as stored. Anything else, including text
// held under a number header, passes through guard_cell.
QString export_cell(const TableHeader& header, const QString& value) {
    if (header.field_type == HeaderType::NUMBER && parse_decimal(value))
        return value;
    return guard_cell(value);
}

// ---- import ----

ColumnUse suggested_use(const ImportColumn& column) {
    // A column that cannot become a header stays skipped. A column without a single value is
    // proposed as text, because all_numbers is also true when there was nothing to test.
    if (!column.why_not_creatable.isEmpty())
        return ColumnUse::Skip;
    return column.all_numbers && column.has_values ? ColumnUse::NewNumberHeader
                                                   : ColumnUse::NewTextHeader;
}

// Rows may be shorter than the heading row; a missing trailing cell reads as an empty value.
QString cell(const CsvRecord& row, size_t column) {
    const auto index = static_cast<qsizetype>(column);
    return index < row.cells.size() ? row.cells[index] : QString();
}

bool is_blank_row(const CsvRecord& row) {
    return std::all_of(row.cells.begin(), row.cells.end(), is_blank);
}

// Blank cells decide nothing, and one value that does not parse settles the column as text. Cells
// "12", "" and "3" leave all_numbers true; "12" and "abc" make it false for good.
void note_values(std::vector<ImportColumn>& columns, const std::vector<CsvRecord>& rows) {
    for (ImportColumn& column : columns)
        column.all_numbers = true;
    for (const CsvRecord& row : rows) {
        // Goes over the columns rather than the row's cells: short rows read as blank, and cells
        // past the last heading are ignored here and reported by row_problem.
        for (size_t i = 0; i < columns.size(); ++i) {
            const QString value = cell(row, i);
            if (is_blank(value))
                continue;
            columns[i].has_values = true;
            if (columns[i].all_numbers && !parse_decimal(value))
                columns[i].all_numbers = false;
        }
    }
}

// Pairs each heading with a use, keeping the column's index equal to its cell index in the rows.
// Names are compared exactly, and the caller has already trimmed them.
std::vector<ImportColumn> match_columns(const QStringList& names,
                                        const std::vector<TableHeader>& headers) {
    std::vector<ImportColumn> columns;
    // The last column of that name is taken because export writes the picture column after all
    // headers. With headings A, 画像, 画像, the second is matched as an ordinary header and the third
    // holds the pictures. Without such a column the result is -1, which no index equals.
    const qsizetype pictures = names.lastIndexOf(picture_column_name());
    QSet<QString> seen;
    for (qsizetype i = 0; i < names.size(); ++i) {
        ImportColumn column;
        column.name = names[i];
        if (i == pictures) {
            column.use = ColumnUse::Pictures;
        } else if (column.name.isEmpty()) {
            column.why_not_creatable = QStringLiteral("名前のない列です");
        } else if (seen.contains(column.name)) {
            // Only the first column of a name can match or create a header, so two columns never
            // feed the same one from here.
            column.why_not_creatable = QStringLiteral("同じ名前の列が前にあります");
        } else {
            const auto header = std::find_if(headers.begin(), headers.end(),
                                             [&](const auto& h) { return h.name == column.name; });
            if (header != headers.end()) {
                column.use = ColumnUse::Header;
                column.header_id = header->id;
            }
        }
        seen.insert(column.name);
        columns.push_back(column);
    }
    return columns;
}

// The pointer leads into the caller's vector and holds only while that vector is unchanged; null
// when no header has the id.
const TableHeader* find_header(const std::vector<TableHeader>& headers, int64_t id) {
    const auto found =
        std::find_if(headers.begin(), headers.end(), [&](const auto& h) { return h.id == id; });
    return found == headers.end() ? nullptr : &*found;
}

// Returns the first problem found, or nothing when the row can be imported. Surplus cells count
// only if they are not blank, so trailing commas do no harm.
std::optional<QString> row_problem(const CsvImport& import, const CsvRecord& row,
                                   const std::vector<TableHeader>& headers) {
    for (qsizetype i = static_cast<qsizetype>(import.columns.size()); i < row.cells.size(); ++i)
        if (!is_blank(row.cells[i]))
            return QStringLiteral("値が見出しの列より多くあります");
    // The existing headers in header order, as the editor checks its inputs.
    for (const TableHeader& header : headers) {
        // Stays empty when no column is mapped to this header, so a header missing from the file
        // is put to required_value_problem like an empty input.
        QString value;
        for (size_t i = 0; i < import.columns.size(); ++i)
            if (import.columns[i].use == ColumnUse::Header &&
                import.columns[i].header_id == header.id)
                value = cell(row, i);
        if (const auto problem = required_value_problem(header, value))
            return problem;
        if (header.field_type == HeaderType::NUMBER && !is_blank(value) && !parse_decimal(value))
            return not_a_number_message(header.name);
    }
    // New number headers are not in the catalogue yet, so the loop above cannot cover them. A
    // column the user set to numbers although it holds text is caught here.
    for (size_t i = 0; i < import.columns.size(); ++i) {
        const QString value = cell(row, i);
        if (import.columns[i].use == ColumnUse::NewNumberHeader && !is_blank(value) &&
            !parse_decimal(value))
            return not_a_number_message(import.columns[i].name);
    }
    return std::nullopt;
}

// The column holding the system header "カバー名", after which picture files are named.
std::optional<size_t> cover_name_column(const CsvImport& import,
                                        const std::vector<TableHeader>& headers) {
    // The name alone is not enough: the header must also be a system header, so a user's header of
    // the same name is passed over. Columns with use Header must carry a header_id, which is
    // dereferenced here.
    for (size_t i = 0; i < import.columns.size(); ++i) {
        const ImportColumn& column = import.columns[i];
        if (column.use != ColumnUse::Header)
            continue;
        const TableHeader* header = find_header(headers, *column.header_id);
        if (header && header->is_system && header->name == kCoverNameHeader)
            return i;
    }
    return std::nullopt;
}

// Copies of pictures made for an import; removed again unless the import is committed.
class CopiedPictures {
public:
    explicit CopiedPictures(ImageManager& images) : m_images(images) {}
    // Runs on every way out, including an exception, and deletes the copies unless keep() was
    // called. The ImageManager must outlive this object.
    ~CopiedPictures() {
        if (!m_kept)
            for (const QString& path : m_paths)
                m_images.delete_image(path);
    }
    void add(const QString& path) { m_paths << path; }
    void keep() { m_kept = true; }

private:
    ImageManager& m_images;
    QStringList m_paths;
    bool m_kept = false;
};

} // namespace

// Export's heading and the import's search both take the name from here, which is what lets an
// exported file find its picture column again.
QString picture_column_name() {
    return QStringLiteral("画像");
}

// Year first, so names sort by time, and without colons, which Windows does not allow in file
// names. Two exports proposed within the same second get the same name.
QString proposed_export_name(const QDateTime& when) {
    return QStringLiteral("corvane-export-%1.csv")
        .arg(when.toString(QStringLiteral("yyyyMMdd-HHmmss")));
}

// Returns the number of covers written. Everything is read from the store before the target is
// looked at, and the path is checked before any file is made.
int64_t export_collection_csv(Database& db, HeaderManager& headers, const QString& path,
                              const Progress& progress) {
    const std::vector<TableHeader> catalogue = headers.get_headers();
    const std::vector<Cover> covers = db.get_all_covers();
    const auto values = read_values(db.conn(), catalogue);

    const QFileInfo target(path);
    if (!target.absoluteDir().exists())
        throw TransferError(
            QStringLiteral("保存先のフォルダーがありません: %1").arg(target.absolutePath()));
    if (target.isDir())
        throw TransferError(QStringLiteral("同じ名前のフォルダーがあります: %1").arg(path));
    // Comes before the ReplacingFile below, which uses the same label, so the cleanup cannot meet
    // this export's own work file.
    remove_abandoned_work(target.absolutePath(), QStringLiteral("export"));
    ReplacingFile file(path, QStringLiteral("export"));
    QString text;
    QStringList cells;
    for (const TableHeader& header : catalogue)
        cells << guard_cell(header.name);
    cells << picture_column_name();
    append_csv_record(text, cells);
    // The byte order mark goes in front of the first write only; later batches are appended
    // without it.
    file.write(utf8_bom() + text.toUtf8());
    transfer_step("export.header-written");

    const auto total = static_cast<int64_t>(covers.size());
    report_progress(progress, 0, total);
    text.clear();
    // With 1200 covers the batches are written after 500, 1000 and 1200. With none the loop does
    // not run and the file holds the heading row alone.
    for (int64_t done = 0; done < total; ++done) {
        const Cover& cover = covers[static_cast<size_t>(done)];
        // A cover without any stored value has no entry and gets empty cells, so each record keeps
        // the same number of columns.
        const auto found = values.find(*cover.id);
        cells.clear();
        for (size_t i = 0; i < catalogue.size(); ++i)
            cells << (found == values.end()
                          ? QString()
                          : export_cell(catalogue[i], found->second[static_cast<qsizetype>(i)]));
        cells << guard_cell(cover.image_path.value_or(QString()));
        append_csv_record(text, cells);
        if ((done + 1) % kRowsPerReport == 0 || done + 1 == total) {
            file.write(text.toUtf8());
            text.clear();
            report_progress(progress, done + 1, total);
        }
    }
    transfer_step("export.rows-written");
    // Must follow the last write; an exception before this point leaves the commit undone.
    file.commit();
    transfer_step("export.renamed");
    return total;
}

// `skipped` holds line numbers, not row indexes. The result is the number of covers
// import_csv_rows will add for the same set.
int64_t CsvImport::cover_count(const QSet<int>& skipped) const {
    return std::count_if(rows.begin(), rows.end(),
                         [&](const CsvRecord& row) { return !skipped.contains(row.line); });
}

// An encoding given by the caller overrides detection. Throws TransferError when there is not even
// a heading record.
CsvImport read_csv_import(const QByteArray& bytes, std::optional<CsvEncoding> encoding,
                          const QString& csv_path, const std::vector<TableHeader>& headers) {
    CsvImport import;
    import.encoding = encoding.value_or(detect_csv_encoding(bytes));
    import.folder = QFileInfo(csv_path).absolutePath();
    std::vector<CsvRecord> records = parse_csv(decode_csv(bytes, import.encoding));
    if (records.empty())
        throw TransferError(QStringLiteral("CSVファイルに見出しの行がありません"));
    // Headings are trimmed for matching; the values below are only unguarded and keep their
    // surrounding spaces.
    QStringList names;
    for (const QString& name : records.front().cells)
        names << unguard_cell(name).trimmed();
    import.columns = match_columns(names, headers);
    // Starts after the heading record. Blank rows are dropped, but the others keep their line
    // numbers, so a reported problem still points to the right place in the file.
    for (size_t i = 1; i < records.size(); ++i) {
        CsvRecord& row = records[i];
        for (QString& value : row.cells)
            value = unguard_cell(value);
        if (!is_blank_row(row))
            import.rows.push_back(std::move(row));
    }
    // Has to run before the suggestions, which read has_values and all_numbers, and after the
    // values are unguarded, so that numbers are recognised.
    note_values(import.columns, import.rows);
    for (ImportColumn& column : import.columns)
        if (column.use == ColumnUse::Skip)
            column.use = suggested_use(column);
    return import;
}

// Gives at most one problem per row, in row order. Run it again after a column's use or the header
// catalogue changes, since both decide the outcome.
std::vector<RowProblem> check_import_rows(const CsvImport& import,
                                          const std::vector<TableHeader>& headers) {
    std::vector<RowProblem> problems;
    for (const CsvRecord& row : import.rows)
        if (const auto problem = row_problem(import, row, headers))
            problems.push_back(RowProblem{row.line, *problem});
    return problems;
}

// A relative path is taken from the CSV file's folder, an absolute one as it is: with folder
// C:/lists, ../pics/a.png becomes C:/pics/a.png. Whether the file exists is left to the caller.
QString picture_source(const CsvImport& import, const CsvRecord& row) {
    for (size_t i = 0; i < import.columns.size(); ++i) {
        if (import.columns[i].use != ColumnUse::Pictures)
            continue;
        const QString path = cell(row, i).trimmed();
        if (path.isEmpty())
            return {};
        return QDir::cleanPath(QDir(import.folder).absoluteFilePath(path));
    }
    return {};
}

ImportResult import_csv_rows(Database& db, HeaderManager& headers, ImageManager& images,
                             const CsvImport& import, const QSet<int>& skipped,
                             const Progress& progress) {
    const std::vector<TableHeader> catalogue = headers.get_headers();
    // The rows are checked against the catalogue as it is now, not as it was when the file was
    // read. One problem in a row that is not skipped stops the import before any picture is copied
    // or row written.
    for (const RowProblem& problem : check_import_rows(import, catalogue))
        if (!skipped.contains(problem.line))
            throw TransferError(QStringLiteral("%1行目: %2").arg(problem.line).arg(problem.reason));
    // Pointers into import.rows, which outlives the call. picture_paths below uses the same index,
    // so both must stay in step.
    std::vector<const CsvRecord*> rows;
    for (const CsvRecord& row : import.rows)
        if (!skipped.contains(row.line))
            rows.push_back(&row);
    // Each row counts twice, once for its picture and once for its insert: 300 rows give a total
    // of 600, with pictures reporting 1 to 300 and inserts the rest.
    const auto total = static_cast<int64_t>(rows.size()) * 2;
    report_progress(progress, 0, total);

    // Pictures first: the covers are stored with the paths of the copies. Each copy is noted in
    // the journal before it takes its name, so that the copies of an import that a crash stops
    // before its commit are found and removed at the next start. The journal goes last, after
    // the copies of an import that fails here.
    ImportResult result;
    ImportJournal journal;
    transfer_step("import.journal-written");
    // Declared after the journal and so destroyed before it: on a failure the copies are deleted
    // while the journal still exists.
    CopiedPictures copies(images);
    std::vector<std::optional<QString>> picture_paths(rows.size());
    const std::optional<size_t> name_column = cover_name_column(import, catalogue);
    for (size_t i = 0; i < rows.size(); ++i) {
        const QString source = picture_source(import, *rows[i]);
        if (!source.isEmpty()) {
            // "unnamed" stands in only when no column holds the cover name; a blank cell in an
            // existing column is passed on as an empty name.
            const QString cover_name =
                name_column ? cell(*rows[i], *name_column).trimmed() : QStringLiteral("unnamed");
            // The id plays no part in the name; the cover has none yet.
            picture_paths[i] =
                QFileInfo(source).isFile()
                    ? images.save_image_noted(source, cover_name,
                                              [&](const QString& path) { journal.note(path); })
                    : std::nullopt;
            if (picture_paths[i]) {
                // Registered before anything else can throw, so a failure from here on removes
                // this copy too.
                copies.add(*picture_paths[i]);
                ++result.pictures;
                transfer_step("import.picture-copied");
            } else {
                // A picture that cannot be copied does not stop the import: the cover is stored
                // without a path and the row is listed in the result.
                result.missing_pictures.push_back(RowProblem{
                    rows[i]->line, QStringLiteral("画像をコピーできませんでした: %1").arg(source)});
            }
        }
        report_progress(progress, static_cast<int64_t>(i) + 1, total);
    }

    sql::Connection& conn = db.conn();
    write_transaction(conn, [&] {
        // One entry per column, holding the header its values go to. It stays empty for pictures
        // and skipped columns, which the value loop then passes over.
        std::vector<std::optional<int64_t>> column_header(import.columns.size());
        for (size_t i = 0; i < import.columns.size(); ++i) {
            const ImportColumn& column = import.columns[i];
            if (column.use == ColumnUse::Header) {
                column_header[i] = column.header_id;
            } else if (column.use == ColumnUse::NewTextHeader ||
                       column.use == ColumnUse::NewNumberHeader) {
                // New headers are made before any cover, because the value rows need their ids.
                column_header[i] = headers.add_header(
                    column.name, column.use == ColumnUse::NewNumberHeader ? HeaderType::NUMBER
                                                                          : HeaderType::TEXT);
                result.new_headers << column.name;
            }
        }
        // One statement each, prepared once: the rows are appended after the last cover in
        // order, as add_cover appends one.
        int64_t order =
            conn.execAndGet("SELECT COALESCE(MAX(display_order), -1) + 1 FROM covers").getInt64();
        sql::Statement insert_cover(conn,
                                    "INSERT INTO covers (image_path, display_order) VALUES (?, ?)");
        sql::Statement insert_value(
            conn, "INSERT OR REPLACE INTO cover_fields (cover_id, header_id, value) "
                  "VALUES (?, ?, ?)");
        for (size_t i = 0; i < rows.size(); ++i) {
            // Null has to be bound explicitly: SQLite keeps bindings across a reset, so a row
            // without a picture would otherwise take the path of the row before.
            if (picture_paths[i])
                insert_cover.bind(1, picture_paths[i]->toStdString());
            else
                insert_cover.bind(1);
            insert_cover.bind(2, order++);
            insert_cover.exec();
            insert_cover.reset();
            // Read before the values are inserted, since those inserts change the connection's
            // last row id.
            const int64_t cover_id = conn.getLastInsertRowid();
            for (size_t c = 0; c < column_header.size(); ++c) {
                // A blank cell makes no row in cover_fields; other values are stored untrimmed.
                const QString value = cell(*rows[i], c);
                if (!column_header[c] || is_blank(value))
                    continue;
                insert_value.bind(1, cover_id);
                insert_value.bind(2, *column_header[c]);
                insert_value.bind(3, value.toStdString());
                insert_value.exec();
                // SQLite refuses new bindings on a statement that has been stepped and not reset.
                insert_value.reset();
            }
            // Continues where the pictures ended: with 1200 rows, i = 499 reports 1200 + 499 + 1 =
            // 1700 of 2400.
            if ((i + 1) % kRowsPerReport == 0 || i + 1 == rows.size())
                report_progress(progress, static_cast<int64_t>(rows.size() + i) + 1, total);
        }
        transfer_step("import.covers-inserted");
    });
    // Only once the transaction has returned do stored covers refer to the copies. Called earlier,
    // a failed commit would leave the files behind; without it, the destructor would delete
    // pictures in use.
    copies.keep();
    transfer_step("import.committed");
    result.covers = static_cast<int64_t>(rows.size());
    return result;
}
