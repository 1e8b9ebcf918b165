// Export of the covers to CSV and import of covers from CSV.

#include "transfer/collection_csv.h"

#include "modules/field_rules.h"
#include "modules/numbers.h"
#include "transfer/import_journal.h"
#include "transfer/transfer_faults.h"
#include "transfer/work_files.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <unordered_map>

namespace {

// Compared with a header's name exactly and together with is_system. Without a matching column,
// picture copies are named after "unnamed".
const QString kCoverNameHeader = QStringLiteral("カバー名");
constexpr int64_t kRowsPerReport = 500;

// White space alone counts as blank throughout the import: such a value is not checked as a
// number, not counted and not stored.
bool is_blank(const QString& text) {
    return text.trimmed().isEmpty();
}

// ---- export ----

// Every value of every cover, by cover id, in header columns; the value written last wins, as
// it does when the table shows it.
std::unordered_map<int64_t, QStringList> read_values(sql::Connection& conn,
                                                     const std::vector<TableHeader>& headers) {
    // Maps a header's id to its position in `headers`. The ids are dereferenced unchecked, so the
    // headers must come from the store and not be freshly made ones.
    std::unordered_map<int64_t, int> column_of;
    for (size_t i = 0; i < headers.size(); ++i)
        column_of[*headers[i].id] = static_cast<int>(i);
    std::unordered_map<int64_t, QStringList> values;
    // The order by id is what lets the last value win, because each later row overwrites the same
    // cell.
    sql::Statement query(conn, "SELECT cover_id, header_id, value FROM cover_fields "
                               "WHERE value IS NOT NULL ORDER BY id");
    while (query.executeStep()) {
        const auto column = column_of.find(query.getColumn(1).getInt64());
        if (column == column_of.end())
            continue;
        // A cover without any value under these headers gets no entry here, so the caller must
        // treat a missing id as a row of empty cells.
        QStringList& row = values[query.getColumn(0).getInt64()];
        // The first value found for a cover widens its new, empty list to one cell per header.
        // Indexing by column is valid only after that.
        if (row.isEmpty())
            row.resize(static_cast<qsizetype>(headers.size()));
        const sql::Column value = query.getColumn(2);
        // The byte count is passed along so that a text with a NUL character in it is not cut
        // short there.
        row[column->second] = QString::fromUtf8(value.text(), value.bytes());
    }
    return values;
}

// A number goes out unguarded only when its header is a number header and the value parses. Text
// that does not parse is guarded even under a number header. The import applies unguard_cell to
// every cell in return.
QString export_cell(const TableHeader& header, const QString& value) {
    if (header.field_type == HeaderType::NUMBER && parse_decimal(value))
        return value;
    return guard_cell(value);
}

// ---- import ----

ColumnUse suggested_use(const ImportColumn& column) {
    // Meant for columns that match_columns left at Skip. The test for values is needed because
    // all_numbers starts out true and stays true for an empty column. So "12", "", "7" suggests a
    // number header, while "12", "abc" or nothing but blanks suggests a text header.
    if (!column.why_not_creatable.isEmpty())
        return ColumnUse::Skip;
    return column.all_numbers && column.has_values ? ColumnUse::NewNumberHeader
                                                   : ColumnUse::NewTextHeader;
}

// Records may be shorter than the header row; a cell past a record's end reads as empty instead of
// being an index error.
QString cell(const CsvRecord& row, size_t column) {
    const auto index = static_cast<qsizetype>(column);
    return index < row.cells.size() ? row.cells[index] : QString();
}

// A number as the column gives it: full-width digits, sign and point folded to ASCII.
bool is_number(const QString& value) {
    return parse_decimal(normalize_number_input(value)).has_value();
}

bool is_blank_row(const CsvRecord& row) {
    // A record without any cells counts as blank too.
    return std::all_of(row.cells.begin(), row.cells.end(), is_blank);
}

// The lines of the records that hold one of the undecodable places of the text.
QSet<int> lines_holding(const std::vector<CsvRecord>& records,
                        const std::vector<qsizetype>& places) {
    // Both lists must be in ascending order, since each search starts where the last one stopped.
    // A record covers [begin, end). With places 5 and 40 and records [0,10), [10,30) and [30,50),
    // the first record holds 5, the second finds 40 beyond its end, and the third holds 40. The
    // result therefore names the lines of the first and third.
    QSet<int> lines;
    auto place = places.begin();
    for (const CsvRecord& record : records) {
        place = std::lower_bound(place, places.end(), record.begin);
        if (place != places.end() && *place < record.end)
            lines.insert(record.line);
    }
    return lines;
}

void note_values(std::vector<ImportColumn>& columns, const std::vector<CsvRecord>& rows) {
    // Starts from true and is only ever lowered below, by the first value that is no number. Blank
    // cells change neither flag, and cells beyond the last column are not looked at here.
    for (ImportColumn& column : columns)
        column.all_numbers = true;
    for (const CsvRecord& row : rows) {
        for (size_t i = 0; i < columns.size(); ++i) {
            const QString value = cell(row, i);
            if (is_blank(value))
                continue;
            columns[i].has_values = true;
            if (columns[i].all_numbers && !is_number(value))
                columns[i].all_numbers = false;
        }
    }
}

// `unreadable` is the reason for names with bytes the encoding could not read, when the first
// row holds any.
std::vector<ImportColumn> match_columns(const QStringList& names,
                                        const std::vector<TableHeader>& headers,
                                        const QString& unreadable) {
    std::vector<ImportColumn> columns;
    // The last column of this name is the picture column because the export writes it after all
    // headers. If the collection has a header of that same name, the file holds two such columns,
    // and the earlier one is matched as an ordinary header. Without such a column the index is -1,
    // which no column equals.
    const qsizetype pictures = names.lastIndexOf(picture_column_name());
    QSet<QString> seen;
    for (qsizetype i = 0; i < names.size(); ++i) {
        ImportColumn column;
        column.name = names[i];
        if (i == pictures) {
            column.use = ColumnUse::Pictures;
        } else if (column.name.isEmpty()) {
            // The order of these tests decides which reason is shown. A column with a reason is
            // never matched to a header, and suggested_use later leaves it at Skip.
            column.why_not_creatable = QStringLiteral("名前のない列です");
        } else if (!unreadable.isEmpty() && column.name.contains(QChar(u'\uFFFD'))) {
            // U+FFFD is the character that stands in for unreadable bytes. Testing each name for
            // it keeps the readable names of the same row usable.
            column.why_not_creatable = unreadable;
        } else if (seen.contains(column.name)) {
            column.why_not_creatable = QStringLiteral("同じ名前の列が前にあります");
        } else {
            const auto header = std::find_if(headers.begin(), headers.end(),
                                             [&](const auto& h) { return h.name == column.name; });
            if (header != headers.end()) {
                // The comparison is exact, case included. A column that matches no header gets its
                // suggestion later, in read_csv_import, once its values are known.
                column.use = ColumnUse::Header;
                column.header_id = header->id;
            }
        }
        // Every name is noted, whatever became of its column, so only the first of several equal
        // names can feed a header.
        seen.insert(column.name);
        columns.push_back(column);
    }
    return columns;
}

// The pointer leads into the given vector and holds only as long as that vector is neither changed
// nor destroyed.
const TableHeader* find_header(const std::vector<TableHeader>& headers, int64_t id) {
    const auto found =
        std::find_if(headers.begin(), headers.end(), [&](const auto& h) { return h.id == id; });
    return found == headers.end() ? nullptr : &*found;
}

// Whether the column's values go to a number header, one that exists or one made for it.
bool takes_numbers(const ImportColumn& column, const std::vector<TableHeader>& headers) {
    if (column.use == ColumnUse::NewNumberHeader)
        return true;
    if (column.use != ColumnUse::Header)
        return false;
    // A column set to Header must carry a header_id. The header itself may be missing from the
    // list, and its column then counts as text.
    const TableHeader* header = find_header(headers, *column.header_id);
    return header && header->field_type == HeaderType::NUMBER;
}

// The value a row gives a column, in the form it is stored: numbers folded and trimmed.
QString stored_value(const CsvRecord& row, size_t column, bool number) {
    // Used both for checking a row and for storing it, so that the value checked under an existing
    // header is the very value written.
    const QString value = cell(row, column);
    return number ? normalize_number_input(value) : value;
}

// The editor's rules on one row, with the columns as they are set now.
class RowChecker {
public:
    // Keeps references to both arguments, which must outlive the checker. Which columns take
    // numbers is worked out once here, so a column whose use changes afterwards needs a new
    // checker.
    RowChecker(const CsvImport& import, const std::vector<TableHeader>& headers)
        : m_import(import), m_headers(headers) {
        for (const ImportColumn& column : import.columns)
            m_numbers.push_back(takes_numbers(column, headers));
    }

    // Gives the first problem found, or nothing for a row that can be imported. Unreadable text
    // comes first, then surplus values, the existing headers and last the new number headers.
    std::optional<QString> problem(const CsvRecord& row) const {
        if (m_import.undecodable_lines.contains(row.line))
            return undecodable_text_message(m_import.encoding);
        // Surplus cells are refused only when they hold something. With three columns, a row
        // "a,b,c,," passes and "a,b,c,,x" does not.
        for (auto i = static_cast<qsizetype>(m_import.columns.size()); i < row.cells.size(); ++i)
            if (!is_blank(row.cells[i]))
                return QStringLiteral("値が見出しの列より多くあります");
        // The existing headers in header order, as the editor checks its inputs.
        for (const TableHeader& header : m_headers) {
            // A header that no column feeds is checked with an empty value, so that the rule on
            // required values applies to it as well.
            const std::optional<size_t> column = column_of(header);
            const QString value =
                column ? stored_value(row, *column, m_numbers[*column]) : QString();
            if (const auto problem = required_value_problem(header, value))
                return problem;
            if (header.field_type == HeaderType::NUMBER && !is_blank(value) &&
                !parse_decimal(value))
                return not_a_number_message(header.name);
        }
        // New number headers are not in m_headers yet, so the loop above cannot reach them.
        // Columns that suggested_use chose as numbers pass; this catches a column set to a number
        // header although it holds other text.
        for (size_t i = 0; i < m_import.columns.size(); ++i) {
            const ImportColumn& column = m_import.columns[i];
            if (column.use == ColumnUse::NewNumberHeader && !is_blank(cell(row, i)) &&
                !is_number(cell(row, i)))
                return not_a_number_message(column.name);
        }
        return std::nullopt;
    }

private:
    std::optional<size_t> column_of(const TableHeader& header) const {
        for (size_t i = 0; i < m_import.columns.size(); ++i)
            if (m_import.columns[i].use == ColumnUse::Header &&
                m_import.columns[i].header_id == header.id)
                return i;
        return std::nullopt;
    }

    const CsvImport& m_import;
    const std::vector<TableHeader>& m_headers;
    std::vector<bool> m_numbers; // by column
};

// Every skipped column that holds a value in one of the rows, with how many it holds.
std::vector<SkippedColumn> skipped_columns(const CsvImport& import,
                                           const std::vector<const CsvRecord*>& rows) {
    std::vector<SkippedColumn> skipped;
    for (size_t i = 0; i < import.columns.size(); ++i) {
        if (import.columns[i].use != ColumnUse::Skip)
            continue;
        // Only the rows handed in are counted, so values in rows left out of the import do not
        // appear in the report. A column with nothing but blanks is not listed at all.
        const auto values = std::count_if(rows.begin(), rows.end(), [&](const CsvRecord* row) {
            return !is_blank(cell(*row, i));
        });
        if (values > 0)
            skipped.push_back(SkippedColumn{import.columns[i].name, values});
    }
    return skipped;
}

// The column holding the system header "カバー名", after which picture files are named.
std::optional<size_t> cover_name_column(const CsvImport& import,
                                        const std::vector<TableHeader>& headers) {
    for (size_t i = 0; i < import.columns.size(); ++i) {
        const ImportColumn& column = import.columns[i];
        if (column.use != ColumnUse::Header)
            continue;
        const TableHeader* header = find_header(headers, *column.header_id);
        // The name alone is not enough: an ordinary header with the same name must not decide how
        // the files are named.
        if (header && header->is_system && header->name == kCoverNameHeader)
            return i;
    }
    return std::nullopt;
}

// Copies of pictures made for an import; removed again unless the import is committed.
class CopiedPictures {
public:
    explicit CopiedPictures(ImageManager& images) : m_images(images) {}
    // Runs on every way out of the import, an exception included. Unless keep() was called, no
    // committed cover refers to these copies, so they are deleted.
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

// Written by the export and looked for by match_columns. After a change here, the picture column
// of files exported earlier would be taken for an ordinary column.
QString picture_column_name() {
    return QStringLiteral("画像");
}

QString proposed_export_name(const QDateTime& when) {
    return QStringLiteral("corvane-export-%1.csv")
        .arg(when.toString(QStringLiteral("yyyyMMdd-HHmmss")));
}

// Headers, covers and values are all read into memory before the file is begun. The rows then go
// to a ReplacingFile that is committed after the last one, so an exception on the way leaves
// before the commit. Gives the number of covers written.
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
    // Clears away what an interrupted export left in the target folder, before this one begins its
    // own work under the same label.
    remove_abandoned_work(target.absolutePath(), QStringLiteral("export"));
    ReplacingFile file(path, QStringLiteral("export"));
    QString text;
    QStringList cells;
    // One cell per header in catalogue order, then the picture column. The rows below must keep
    // the same order, because the import pairs values with names by position.
    for (const TableHeader& header : catalogue)
        cells << guard_cell(header.name);
    cells << picture_column_name();
    append_csv_record(text, cells);
    // The byte order mark marks the file as UTF-8 and may stand only at its very start, so the
    // later writes go without it.
    file.write(utf8_bom() + text.toUtf8());
    transfer_step("export.header-written");

    const auto total = static_cast<int64_t>(covers.size());
    // Reported before the loop, which does not run for an empty collection; the file then holds
    // the header row alone.
    report_progress(progress, 0, total);
    text.clear();
    for (int64_t done = 0; done < total; ++done) {
        const Cover& cover = covers[static_cast<size_t>(done)];
        const auto found = values.find(*cover.id);
        cells.clear();
        for (size_t i = 0; i < catalogue.size(); ++i)
            cells << (found == values.end()
                          ? QString()
                          : export_cell(catalogue[i], found->second[static_cast<qsizetype>(i)]));
        cells << guard_cell(cover.image_path.value_or(QString()));
        append_csv_record(text, cells);
        // Rows are gathered and written in blocks, with a last, shorter block at the end. 1200
        // covers are written after rows 500, 1000 and 1200, and progress is reported at the same
        // points.
        if ((done + 1) % kRowsPerReport == 0 || done + 1 == total) {
            file.write(text.toUtf8());
            text.clear();
            report_progress(progress, done + 1, total);
        }
    }
    transfer_step("export.rows-written");
    file.commit();
    transfer_step("export.renamed");
    return total;
}

// `skipped` holds line numbers, as RowProblem gives them. Counting the rows, instead of
// subtracting the set's size, keeps the result right when the set names lines that are no rows.
int64_t CsvImport::cover_count(const QSet<int>& skipped) const {
    return std::count_if(rows.begin(), rows.end(),
                         [&](const CsvRecord& row) { return !skipped.contains(row.line); });
}

QString undecided_encoding_message() {
    return QStringLiteral("文字コードを判定できませんでした。選んでください。");
}

QString undecodable_text_message(CsvEncoding encoding) {
    return QStringLiteral("文字コード（%1）で読めない文字があります")
        .arg(csv_encoding_name(encoding));
}

// Turns the file's bytes into a proposal without touching the store: decode, find the delimiter,
// split into records, match the first record to the headers and suggest a use for the remaining
// columns. A given encoding or delimiter takes precedence over detection. Faulty rows are kept,
// for check_import_rows to report.
CsvImport read_csv_import(const QByteArray& bytes, std::optional<CsvEncoding> encoding,
                          const QString& csv_path, const std::vector<TableHeader>& headers,
                          std::optional<CsvDelimiter> delimiter) {
    CsvImport import;
    const std::optional<CsvEncoding> used = encoding ? encoding : detect_csv_encoding(bytes);
    if (!used)
        throw TransferError(undecided_encoding_message());
    import.encoding = *used;
    import.folder = QFileInfo(csv_path).absolutePath();
    const DecodedCsv decoded = decode_csv(bytes, import.encoding);
    // NUL characters are typical of a wrong encoding: UTF-16 stores "A" as one byte for the letter
    // and one zero byte, and that zero byte shows up as NUL when the text is read as UTF-8.
    if (decoded.text.contains(QChar(u'\0')))
        throw TransferError(QStringLiteral("%1として読むとNUL文字が現れます。テキストではないか、"
                                           "文字コードが違います")
                                .arg(csv_encoding_name(import.encoding)));
    import.delimiter = delimiter.value_or(detect_csv_delimiter(decoded.text));
    std::vector<CsvRecord> records = parse_csv(decoded.text, import.delimiter);
    if (records.empty())
        throw TransferError(QStringLiteral("CSVファイルに見出しの行がありません"));
    const QSet<int> undecodable = lines_holding(records, decoded.undecodable);

    QStringList names;
    // Names are unguarded first, so that an exported header finds its original again, and then
    // trimmed, because match_columns compares exactly.
    for (const QString& name : records.front().cells)
        names << unguard_cell(name).trimmed();
    import.columns = match_columns(names, headers,
                                   undecodable.contains(records.front().line)
                                       ? undecodable_text_message(import.encoding)
                                       : QString());
    for (size_t i = 1; i < records.size(); ++i) {
        CsvRecord& row = records[i];
        // Comes before the test for blank rows, so that a row is judged by its real values.
        // Dropped rows do not shift the messages, since each record carries its own line number.
        for (QString& value : row.cells)
            value = unguard_cell(value);
        if (is_blank_row(row))
            continue;
        // Only noted here. RowChecker turns it into a problem of that row, so the rest of the file
        // can still be imported.
        if (undecodable.contains(row.line))
            import.undecodable_lines.insert(row.line);
        import.rows.push_back(std::move(row));
    }
    // Must run before the suggestions, which rest on has_values and all_numbers. Columns already
    // matched to a header or to the pictures keep their use.
    note_values(import.columns, import.rows);
    for (ImportColumn& column : import.columns)
        if (column.use == ColumnUse::Skip)
            column.use = suggested_use(column);
    return import;
}

std::vector<RowProblem> check_import_rows(const CsvImport& import,
                                          const std::vector<TableHeader>& headers) {
    // Gives at most one problem per row, in file order. The result holds only for the columns and
    // headers as they are now and must be worked out again when either changes.
    const RowChecker checker(import, headers);
    std::vector<RowProblem> problems;
    for (const CsvRecord& row : import.rows)
        if (const auto problem = checker.problem(row))
            problems.push_back(RowProblem{row.line, *problem});
    return problems;
}

std::optional<QString> unmatched_columns_message(const CsvImport& import,
                                                 const std::vector<TableHeader>& headers) {
    // Without rows there is nothing a missing column could spoil, so no message is given.
    if (import.rows.empty())
        return std::nullopt;
    const auto feeds = [&](const TableHeader& header) {
        return std::any_of(import.columns.begin(), import.columns.end(), [&](const auto& column) {
            return column.use == ColumnUse::Header && column.header_id == header.id;
        });
    };
    // Tells two causes apart. When no header at all is fed, the encoding or delimiter is the
    // likely culprit; when some are, a column is simply missing. With a required header A and an
    // optional B, a file with only B names A, and a file with neither asks for another encoding or
    // delimiter.
    const bool any_matched = std::any_of(headers.begin(), headers.end(), feeds);
    for (const TableHeader& header : headers) {
        // Only a required header without a column gives a message. If every missing header is
        // optional, the file passes even when nothing matched.
        if (!header.is_required || feeds(header))
            continue;
        if (!any_matched)
            return QStringLiteral("見出しの行の列名がどのヘッダーとも一致しません（文字コード: "
                                  "%1、区切り文字: %2）。文字コードか区切り文字を選び直して"
                                  "ください。")
                .arg(csv_encoding_name(import.encoding), csv_delimiter_name(import.delimiter));
        return QStringLiteral("必須のヘッダー「%1」の列がないため、どの行も取り込めません。"
                              "見出しの行に「%1」の列を入れてください。")
            .arg(header.name);
    }
    return std::nullopt;
}

QString picture_source(const CsvImport& import, const CsvRecord& row) {
    for (size_t i = 0; i < import.columns.size(); ++i) {
        if (import.columns[i].use != ColumnUse::Pictures)
            continue;
        const QString path = cell(row, i).trimmed();
        if (path.isEmpty())
            return {};
        // A relative path counts from the CSV file's folder, and an absolute one stays as it is.
        // With the folder "/work/list", "../pics/a.png" gives "/work/pics/a.png". Whether the file
        // exists is left to the caller.
        return QDir::cleanPath(QDir(import.folder).absoluteFilePath(path));
    }
    return {};
}

// Works in three stages: check the rows, copy the pictures, then write headers, covers and values
// in one transaction. The copies are kept only once that transaction is through, so a failure at
// any earlier point leaves neither covers nor copies.
ImportResult import_csv_rows(Database& db, HeaderManager& headers, ImageManager& images,
                             const CsvImport& import, const QSet<int>& skipped,
                             const Progress& progress) {
    const std::vector<TableHeader> catalogue = headers.get_headers();
    // Checked again against the headers as they are now, since they may differ from those the
    // preview was made with. One problem in a row that is not skipped stops the import before
    // anything is written.
    for (const RowProblem& problem : check_import_rows(import, catalogue))
        if (!skipped.contains(problem.line))
            throw TransferError(QStringLiteral("%1行目: %2").arg(problem.line).arg(problem.reason));
    std::vector<const CsvRecord*> rows;
    for (const CsvRecord& row : import.rows)
        if (!skipped.contains(row.line))
            rows.push_back(&row);
    // Each row counts twice, once for its picture and once for its insertion. Three rows give a
    // total of 6: the picture loop reports 1 to 3 and the insertion ends at 6.
    const auto total = static_cast<int64_t>(rows.size()) * 2;
    report_progress(progress, 0, total);

    // Pictures first: the covers are stored with the paths of the copies. Each copy is noted in
    // the journal before it takes its name, so that the copies of an import that a crash stops
    // before its commit are found and removed at the next start. The journal goes last, after
    // the copies of an import that fails here.
    ImportResult result;
    ImportJournal journal;
    transfer_step("import.journal-written");
    // Declared after the journal on purpose: locals are destroyed in reverse order, so after a
    // failure the copies are deleted while the journal still exists.
    CopiedPictures copies(images);
    // Runs parallel to `rows`: entry i belongs to row i and stays empty when the row names no
    // picture or its copy failed.
    std::vector<std::optional<QString>> picture_paths(rows.size());
    const std::optional<size_t> name_column = cover_name_column(import, catalogue);
    for (size_t i = 0; i < rows.size(); ++i) {
        const QString source = picture_source(import, *rows[i]);
        if (!source.isEmpty()) {
            const QString cover_name =
                name_column ? cell(*rows[i], *name_column).trimmed() : QStringLiteral("unnamed");
            // The id plays no part in the name; the cover has none yet.
            picture_paths[i] =
                QFileInfo(source).isFile()
                    ? images.save_image_noted(source, cover_name,
                                              [&](const QString& path) { journal.note(path); })
                    : std::nullopt;
            // A picture that is missing or cannot be copied does not stop the import. The cover is
            // stored without one, and the line is reported in the result.
            if (picture_paths[i]) {
                copies.add(*picture_paths[i]);
                ++result.pictures;
                transfer_step("import.picture-copied");
            } else {
                result.missing_pictures.push_back(RowProblem{
                    rows[i]->line, QStringLiteral("画像をコピーできませんでした: %1").arg(source)});
            }
        }
        report_progress(progress, static_cast<int64_t>(i) + 1, total);
    }

    sql::Connection& conn = db.conn();
    write_transaction(conn, [&] {
        // Stays empty for skipped and picture columns, which is how the insertion below passes
        // over them.
        std::vector<std::optional<int64_t>> column_header(import.columns.size());
        std::vector<bool> numbers(import.columns.size());
        for (size_t i = 0; i < import.columns.size(); ++i) {
            const ImportColumn& column = import.columns[i];
            numbers[i] = takes_numbers(column, catalogue);
            if (column.use == ColumnUse::Header) {
                column_header[i] = column.header_id;
            } else if (column.use == ColumnUse::NewTextHeader ||
                       column.use == ColumnUse::NewNumberHeader) {
                // New headers are made before the first cover, because the values inserted below
                // need their ids.
                column_header[i] = headers.add_header(
                    column.name, column.use == ColumnUse::NewNumberHeader ? HeaderType::NUMBER
                                                                          : HeaderType::TEXT);
                result.new_headers << column.name;
                result.new_header_ids.push_back(*column_header[i]);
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
            // The NULL must be bound explicitly. SQLite keeps a statement's bindings over a reset,
            // so a cover without a picture would otherwise be stored with the path of the cover
            // before it.
            if (picture_paths[i])
                insert_cover.bind(1, picture_paths[i]->toStdString());
            else
                insert_cover.bind(1);
            insert_cover.bind(2, order++);
            insert_cover.exec();
            insert_cover.reset();
            // Must be read before any value is inserted, because each insertion into cover_fields
            // changes the connection's last row id.
            const int64_t cover_id = conn.getLastInsertRowid();
            result.cover_ids.push_back(cover_id);
            for (size_t c = 0; c < column_header.size(); ++c) {
                if (!column_header[c])
                    continue;
                const QString value = stored_value(*rows[i], c, numbers[c]);
                // A blank value gets no row in cover_fields; the export shows such a cell as
                // empty.
                if (is_blank(value))
                    continue;
                insert_value.bind(1, cover_id);
                insert_value.bind(2, *column_header[c]);
                insert_value.bind(3, value.toStdString());
                insert_value.exec();
                insert_value.reset();
            }
            if ((i + 1) % kRowsPerReport == 0 || i + 1 == rows.size())
                report_progress(progress, static_cast<int64_t>(rows.size() + i) + 1, total);
        }
        transfer_step("import.covers-inserted");
    });
    // Must follow the commit directly. Earlier, a failed commit would leave stray copies; any
    // later, an exception in between would delete pictures that stored covers already refer to.
    copies.keep();
    transfer_step("import.committed");
    result.covers = static_cast<int64_t>(rows.size());
    // Moved only now, after the last use above. Entry i belongs to the same cover as entry i of
    // cover_ids.
    result.image_paths = std::move(picture_paths);
    result.skipped_columns = skipped_columns(import, rows);
    return result;
}
