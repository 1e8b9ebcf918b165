// CSV fields, quoting, line ends and delimiters as spreadsheet programs use them.

#include "transfer/csv_format.h"

#include "transfer/transfer_support.h"

#include <algorithm>

namespace {

// Turns CSV text into records, and lists of cells back into CSV text. parse_csv hands its text to
// a one-use Parser, which walks it with a single position and a line counter and knows just one
// delimiter. detect_csv_delimiter runs the same parser once per known delimiter over a sample and
// compares column counts, so a change to the parsing rules changes detection too. Writing goes the
// other way, with a fixed comma and CRLF. guard_cell and unguard_cell are called by neither the
// parser nor the writer, so the caller applies them: guard before append_csv_record, unguard after
// parse_csv.
constexpr size_t kDelimiterSample = 50;

bool starts_formula(QChar c) {
    return c == QLatin1Char('=') || c == QLatin1Char('+') || c == QLatin1Char('-') ||
           c == QLatin1Char('@') || c == QLatin1Char('\t') || c == QLatin1Char('\r');
}

// guard_cell and unguard_cell share this set; they undo each other as long as both use the same
// one.
bool is_guarded_start(QChar c) {
    return starts_formula(c) || c == QLatin1Char('\'');
}

// Tab and semicolon need no quotes, since append_csv_record joins its fields with a comma whatever
// delimiter a file was read with.
bool needs_quotes(const QString& field) {
    for (const QChar c : field)
        if (c == QLatin1Char(',') || c == QLatin1Char('"') || c == QLatin1Char('\r') ||
            c == QLatin1Char('\n'))
            return true;
    return false;
}

QChar delimiter_char(CsvDelimiter delimiter) {
    switch (delimiter) {
    case CsvDelimiter::Tab:
        return QLatin1Char('\t');
    case CsvDelimiter::Semicolon:
        return QLatin1Char(';');
    default:
        return QLatin1Char(',');
    }
}

// Reads records one character at a time, keeping the line count across quoted line breaks.
class Parser {
public:
    Parser(const QString& text, CsvDelimiter delimiter)
        : m_text(text), m_delimiter(delimiter_char(delimiter)) {}

    std::vector<CsvRecord> run(size_t max_records) {
        // Blank lines add no record, so they do not count towards the limit.
        while (m_at < m_text.size() && m_records.size() < max_records)
            read_record();
        // Moving the records out leaves the parser spent; parse_csv makes a new one for each call.
        return std::move(m_records);
    }

private:
    // Past the end this gives a null QChar, which equals no quote, line end or delimiter, so
    // callers can look ahead without checking bounds.
    QChar peek(qsizetype offset = 0) const {
        const qsizetype at = m_at + offset;
        return at < m_text.size() ? m_text[at] : QChar();
    }

    // Consumes a line end at the current position, if there is one.
    bool take_line_end() {
        // CR LF is taken as one line end, so the line count goes up once for the pair.
        if (peek() == QLatin1Char('\r')) {
            m_at += peek(1) == QLatin1Char('\n') ? 2 : 1;
        } else if (peek() == QLatin1Char('\n')) {
            ++m_at;
        } else {
            return false;
        }
        ++m_line;
        return true;
    }

    void read_record() {
        CsvRecord record{m_line, {}, m_at, m_at};
        bool any_text = false;
        for (;;) {
            const qsizetype field_start = m_at;
            record.cells << read_field();
            // Tells a blank line from a record of empty cells: "" moves the position and gives one
            // empty cell, a lone delimiter gives two, and a bare line end moves nothing and is
            // dropped.
            any_text = any_text || m_at > field_start;
            if (peek() == m_delimiter) {
                ++m_at;
                any_text = true;
                continue;
            }
            record.end = m_at;
            take_line_end();
            break;
        }
        if (any_text)
            m_records.push_back(std::move(record));
    }

    QString read_field() {
        if (peek() == QLatin1Char('"'))
            return read_quoted_field();
        const qsizetype start = m_at;
        while (m_at < m_text.size()) {
            const QChar c = m_text[m_at];
            if (c == m_delimiter || c == QLatin1Char('\r') || c == QLatin1Char('\n'))
                break;
            ++m_at;
        }
        return m_text.mid(start, m_at - start);
    }

    QString read_quoted_field() {
        // Kept for the error, as m_line may have moved on by the time the text runs out.
        const int opened_on = m_line;
        ++m_at; // the opening quote
        QString field;
        for (;;) {
            if (m_at >= m_text.size())
                throw TransferError(QStringLiteral("%1行目で始まる引用符（\"）が閉じられていません")
                                        .arg(opened_on));
            const QChar c = m_text[m_at];
            if (c == QLatin1Char('"')) {
                if (peek(1) == QLatin1Char('"')) {
                    field += QLatin1Char('"');
                    m_at += 2;
                    continue;
                }
                // The next character cannot be a quote here, so the read_field call at the end
                // takes the unquoted path: "a"b gives ab.
                ++m_at; // the closing quote
                break;
            }
            if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
                // take_line_end keeps the line count right inside quotes, and the copied slice
                // keeps the break as the file wrote it, CR LF included.
                const qsizetype before = m_at;
                take_line_end();
                field += m_text.mid(before, m_at - before);
                continue;
            }
            field += c;
            ++m_at;
        }
        // Text after the closing quote belongs to the field, as spreadsheet programs read it.
        return field + read_field();
    }

    // A reference, not a copy: the text has to outlive the parser.
    const QString& m_text;
    const QChar m_delimiter;
    qsizetype m_at = 0;
    int m_line = 1;
    std::vector<CsvRecord> m_records;
};

} // namespace

const std::vector<CsvDelimiter>& csv_delimiters() {
    static const std::vector<CsvDelimiter> delimiters = {CsvDelimiter::Comma, CsvDelimiter::Tab,
                                                         CsvDelimiter::Semicolon};
    return delimiters;
}

QString csv_delimiter_name(CsvDelimiter delimiter) {
    switch (delimiter) {
    case CsvDelimiter::Tab:
        return QStringLiteral("タブ");
    case CsvDelimiter::Semicolon:
        return QStringLiteral("セミコロン");
    default:
        return QStringLiteral("カンマ");
    }
}

CsvDelimiter detect_csv_delimiter(const QString& text) {
    CsvDelimiter best = CsvDelimiter::Comma;
    // Below any real count, so a file with just a header row, where the count is 0, can still
    // settle the delimiter.
    std::ptrdiff_t best_matching = -1;
    for (const CsvDelimiter delimiter : csv_delimiters()) {
        std::vector<CsvRecord> sample;
        try {
            sample = parse_csv(text, delimiter, kDelimiterSample);
        } catch (const TransferError&) {
            continue; // a quote this delimiter leaves open cannot be the file's way
        }
        if (sample.empty() || sample.front().cells.size() < 2)
            continue;
        const qsizetype columns = sample.front().cells.size();
        // For the rows a;b then 1;2 then 3, comma and tab give one column and were passed over
        // above, while semicolon gives two columns and one matching row.
        const std::ptrdiff_t matching =
            std::count_if(sample.begin() + 1, sample.end(),
                          [&](const CsvRecord& record) { return record.cells.size() == columns; });
        if (matching > best_matching) {
            best = delimiter;
            best_matching = matching;
        }
    }
    return best;
}

std::vector<CsvRecord> parse_csv(const QString& text, CsvDelimiter delimiter, size_t max_records) {
    return Parser(text, delimiter).run(max_records);
}

// For example =1 becomes '=1 and 'x becomes ''x; unguard_cell takes one apostrophe off each and
// gives the value back.
QString guard_cell(const QString& value) {
    if (!value.isEmpty() && is_guarded_start(value.front()))
        return QLatin1Char('\'') + value;
    return value;
}

QString unguard_cell(const QString& cell) {
    // A lone apostrophe has nothing after it to guard, so it stays.
    if (cell.size() >= 2 && cell.front() == QLatin1Char('\'') && is_guarded_start(cell[1]))
        return cell.mid(1);
    return cell;
}

// A field a"b is written as "a""b". An empty list appends just the line end.
void append_csv_record(QString& out, const QStringList& cells) {
    for (qsizetype i = 0; i < cells.size(); ++i) {
        if (i > 0)
            out += QLatin1Char(',');
        const QString& field = cells[i];
        if (!needs_quotes(field)) {
            out += field;
            continue;
        }
        out += QLatin1Char('"');
        for (const QChar c : field) {
            if (c == QLatin1Char('"'))
                out += QLatin1Char('"');
            out += c;
        }
        out += QLatin1Char('"');
    }
    out += QStringLiteral("\r\n");
}
