#pragma once
// The encodings a CSV file comes in: recognising them, and decoding with every byte sequence
// that could not be read kept count of, so that nothing unreadable is taken in unnoticed.

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

enum class CsvEncoding { Utf8, ShiftJis, Utf16Le, Utf16Be, Windows1252 };

// Every encoding the reader can use, in the order a choice offers them.
const std::vector<CsvEncoding>& csv_encodings();

// "UTF-8", "Shift_JIS", "UTF-16LE", "UTF-16BE" or "Windows-1252".
QString csv_encoding_name(CsvEncoding encoding);

// The encoding its byte-order mark names (UTF-8, UTF-16LE or UTF-16BE); without one, UTF-8 when
// the whole file is valid UTF-8, otherwise Shift_JIS when the whole file reads as CP932 without
// an undecodable byte; otherwise nothing, and the user has to choose.
std::optional<CsvEncoding> detect_csv_encoding(const QByteArray& bytes);

// The encodings a file without a byte-order mark may be in, for the user to choose among when
// detection cannot decide.
std::vector<CsvEncoding> csv_encoding_candidates();

struct DecodedCsv {
    QString text;
    // Where in `text` a U+FFFD stands for bytes that could not be read, ascending. A U+FFFD
    // that the file itself holds (validly encoded) is text like any other and not listed.
    std::vector<qsizetype> undecodable;
};

// The text of the bytes in that encoding, without its byte-order mark. Every byte sequence that
// does not decode becomes one U+FFFD and is listed: malformed UTF-8 (one per maximal bad
// subpart), unpaired UTF-16 surrogates and an odd last byte, Windows-1252's five unassigned
// bytes, and in Shift_JIS (read as CP932) bytes that begin no character and pairs that name
// none, where an ASCII byte after a bad lead byte is read as itself. Qt's own Shift_JIS decoder
// is not used for the text, since it gives U+001A or a private-use character for such bytes and
// swallows the byte after a bad lead byte. A Qt built without ICU has no CP932 table:
// TransferError says so.
DecodedCsv decode_csv(const QByteArray& bytes, CsvEncoding encoding);

// Why the bytes are no text that a spreadsheet would write (they hold NUL characters; a file
// with a UTF-16 byte-order mark is looked at in UTF-16); nothing when they may be text.
std::optional<QString> why_not_text(const QByteArray& bytes);

// The UTF-8 byte-order mark.
QByteArray utf8_bom();
