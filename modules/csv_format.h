#pragma once
// CSV as spreadsheet programs write and read it: RFC 4180 fields and quoting with CRLF line
// ends, a UTF-8 byte-order mark when writing, UTF-8 or Shift_JIS (CP932) when reading, and a
// guard that keeps a spreadsheet from taking a value for a formula.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

enum class CsvEncoding { Utf8, ShiftJis };

// UTF-8 when the bytes start with its byte-order mark or are valid UTF-8 throughout;
// otherwise Shift_JIS, as spreadsheet programs on Japanese systems write it.
CsvEncoding detect_csv_encoding(const QByteArray& bytes);

// "UTF-8" or "Shift_JIS".
QString csv_encoding_name(CsvEncoding encoding);

// The text of the bytes in that encoding, without a UTF-8 byte-order mark. Bytes that do not
// decode become U+FFFD. A Qt built without ICU has no Shift_JIS: TransferError says so.
QString decode_csv(const QByteArray& bytes, CsvEncoding encoding);

// One record and the line of the file it begins on, counted from 1.
struct CsvRecord {
    int line = 0;
    QStringList cells;
};

// Splits text into records: fields separated by commas, records by CRLF, LF or CR. A field in
// double quotes may hold commas, line breaks and doubled quotes; a quote inside an unquoted
// field is taken as it stands. Empty lines are skipped. A quoted field that never ends throws
// TransferError naming its line.
std::vector<CsvRecord> parse_csv(const QString& text);

// The cell for a text value: one that a spreadsheet would take for a formula (beginning with
// "=", "+", "-", "@", a tab or a carriage return) gets a leading "'"; so does one beginning
// with "'" itself, so that the guard can always be taken off again.
QString guard_cell(const QString& value);

// The value of a cell: a leading "'" that guards one of those characters is taken off.
QString unguard_cell(const QString& cell);

// Appends one record ending in CRLF. A field is quoted when it holds a comma, a double quote,
// a carriage return or a line feed; quotes inside are doubled.
void append_csv_record(QString& out, const QStringList& cells);

// The UTF-8 byte-order mark.
QByteArray utf8_bom();
