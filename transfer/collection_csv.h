#pragma once
// The collection as CSV: every cover with all its values and its picture's path, written for
// spreadsheet programs; and covers read from such a file and appended to the collection.

#include "modules/database.h"
#include "modules/dynamic_headers.h"
#include "modules/image_manager.h"
#include "transfer/csv_format.h"
#include "transfer/transfer_support.h"

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

// "画像": the last column of an export, holding each cover's stored picture path.
QString picture_column_name();

// "corvane-export-YYYYMMDD-HHMMSS.csv" for the given moment.
QString proposed_export_name(const QDateTime& when = QDateTime::currentDateTime());

// Writes the collection to a CSV file: UTF-8 with a byte-order mark, CRLF line ends, RFC 4180
// quoting. The first row names all headers in header order, hidden ones too, and then
// "画像"; then one row per cover in cover order, with the values as stored. Text that a
// spreadsheet would run as a formula is guarded with a leading "'"; a number header's values
// that parse as numbers are written as they are. The file is written beside its target under a
// locked work name and then renamed over it, so it is replaced whole or not at all, crash or
// not; work files that a killed export left in that folder are removed first.
// Returns the number of covers; throws StoreError, TransferError or TransferCancelled.
int64_t export_collection_csv(Database& db, HeaderManager& headers, const QString& path,
                              const Progress& progress = {});

// What becomes of a CSV column on import.
enum class ColumnUse {
    Header,          // values of the existing header of the same name
    NewTextHeader,   // values of a text header made for it
    NewNumberHeader, // values of a number header made for it
    Skip,
    Pictures, // picture files, named relative to the CSV file
};

struct ImportColumn {
    QString name; // from the first row, without formula guard and surrounding blanks
    ColumnUse use = ColumnUse::Skip;
    std::optional<int64_t> header_id; // with ColumnUse::Header
    bool all_numbers = false;         // every non-blank value parses as a number
    bool has_values = false;          // some value is not blank
    QString why_not_creatable;        // empty when the column may become a new header
};

// A CSV file read for import: its columns matched to the headers by name, and its rows.
struct CsvImport {
    CsvEncoding encoding = CsvEncoding::Utf8;
    CsvDelimiter delimiter = CsvDelimiter::Comma;
    QString folder; // picture paths are taken relative to it
    std::vector<ImportColumn> columns;
    std::vector<CsvRecord> rows; // after the first row; blank rows left out, guards removed
    QSet<int> undecodable_lines; // rows holding bytes the encoding could not read

    // The rows that would become covers, without those on `skipped` lines.
    int64_t cover_count(const QSet<int>& skipped = {}) const;
};

// "文字コードを判定できませんでした。選んでください。"
QString undecided_encoding_message();

// "文字コード（{encoding}）で読めない文字があります"
QString undecodable_text_message(CsvEncoding encoding);

// Decodes the bytes (in the given encoding, or the detected one) and splits them (at the given
// delimiter, or the detected one), then matches the columns: a column named like a header takes
// its values; the last column named "画像" names picture files; any other column is unknown and
// by default becomes a new header, a number header when all its values are numbers (full-width
// digits, sign and point count, as NFKC folds them). A column whose name holds bytes the
// encoding could not read cannot become a header. Throws TransferError for a file that cannot
// be read as CSV, and with undecided_encoding_message() when no encoding is given and detection
// cannot decide.
CsvImport read_csv_import(const QByteArray& bytes, std::optional<CsvEncoding> encoding,
                          const QString& csv_path, const std::vector<TableHeader>& headers,
                          std::optional<CsvDelimiter> delimiter = std::nullopt);

struct RowProblem {
    int line = 0; // in the file, from 1
    QString reason;
};

// The rows that cannot become covers as the columns are set: text the encoding could not read,
// more values than the first row has names, a required header without a value, or a value that
// is not a number for a number header (the editor's rules; numbers are read after NFKC).
std::vector<RowProblem> check_import_rows(const CsvImport& import,
                                          const std::vector<TableHeader>& headers);

// Why no row can become a cover when the cause is the columns rather than the rows: no column
// matches a header (the message names the encoding and delimiter used and asks for another), or
// a required header has no column. Nothing otherwise, and for a file without rows.
std::optional<QString> unmatched_columns_message(const CsvImport& import,
                                                 const std::vector<TableHeader>& headers);

// The picture file the row names, resolved against the CSV's folder; empty when none.
QString picture_source(const CsvImport& import, const CsvRecord& row);

// A column whose values were left out, and how many of the added rows held one.
struct SkippedColumn {
    QString name; // empty for a column without a name
    int64_t values = 0;
};

// What an import changed, for the user's report and for undoing it.
struct ImportResult {
    int64_t covers = 0;
    int64_t pictures = 0;
    std::vector<int64_t> cover_ids;                  // the new covers, in cover order
    std::vector<std::optional<QString>> image_paths; // each new cover's stored picture, if any
    std::vector<int64_t> new_header_ids;             // the headers made, as new_headers names them
    std::vector<RowProblem> missing_pictures;        // covers added without the picture they name
    QStringList new_headers;
    std::vector<SkippedColumn> skipped_columns; // skipped columns that held values
};

// Appends the rows, except those on `skipped` lines, as new covers at the end of the cover
// order, with the new headers the columns ask for, all in one transaction: a failure or a
// cancel adds nothing. Pictures are copied into the image folder as the editor copies a
// chosen one, named after the cover's "カバー名"; a picture that is missing or cannot be
// copied leaves its cover without one and is reported. Values for number headers are stored
// as NFKC folds them ("１２" as "12"). Throws TransferError when a row that is not skipped has a
// problem, StoreError, or TransferCancelled. The copies are noted in an ImportJournal, so that
// those of an import a crash stopped before its commit are removed at the next start.
ImportResult import_csv_rows(Database& db, HeaderManager& headers, ImageManager& images,
                             const CsvImport& import, const QSet<int>& skipped = {},
                             const Progress& progress = {});
