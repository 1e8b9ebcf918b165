#pragma once
// CSV as spreadsheet programs write and read it: RFC 4180 fields and quoting, CRLF line ends
// when writing, the delimiters that spreadsheets write when reading (the encodings are in
// csv_encoding.h), and a guard that keeps a spreadsheet from taking a value for a formula.

#include "transfer/csv_encoding.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

enum class CsvDelimiter { Comma, Tab, Semicolon };

// Comma, tab, semicolon: the delimiters the reader knows, in order of preference.
const std::vector<CsvDelimiter>& csv_delimiters();

// "カンマ", "タブ" or "セミコロン".
QString csv_delimiter_name(CsvDelimiter delimiter);

// The delimiter that splits the first row into more than one column and the most of the
// following rows (up to a sample) into as many; on a tie the earlier in csv_delimiters(), and
// comma when none splits the first row.
CsvDelimiter detect_csv_delimiter(const QString& text);

// One record, the line of the file it begins on (counted from 1), and where it lies in the text.
struct CsvRecord {
    int line = 0;
    QStringList cells;
    qsizetype begin = 0; // first character of the record
    qsizetype end = 0;   // after its last character, before the line end
};

// Splits text into records: fields separated by the delimiter, records by CRLF, LF or CR. A
// field in double quotes may hold delimiters, line breaks and doubled quotes; a quote inside an
// unquoted field is taken as it stands. Empty lines are skipped. At most `max_records` are read.
// A quoted field that never ends throws TransferError naming its line.
std::vector<CsvRecord> parse_csv(const QString& text, CsvDelimiter delimiter = CsvDelimiter::Comma,
                                 size_t max_records = SIZE_MAX);

// The cell for a text value: one that a spreadsheet would take for a formula (beginning with
// "=", "+", "-", "@", a tab or a carriage return) gets a leading "'"; so does one beginning
// with "'" itself, so that the guard can always be taken off again.
QString guard_cell(const QString& value);

// The value of a cell: a leading "'" before one of those characters (what guard_cell adds) is
// taken off; before anything else it stays ("'x" reads as "'x").
QString unguard_cell(const QString& cell);

// Appends one record ending in CRLF. A field is quoted when it holds a comma, a double quote,
// a carriage return or a line feed; quotes inside are doubled.
void append_csv_record(QString& out, const QStringList& cells);
