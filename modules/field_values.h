#pragma once
// The covers' field values as the statistics and the integrity pass read them: every value of
// the statistics headers in one pass, parsed once and kept on the connection until the store
// changes, and the sums of a header's values. Below the integrity pass and the header catalogue,
// which both read through it.

#include "modules/sqlite_connection.h"

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using FieldValues = std::map<int64_t, std::optional<QString>>;

// Values of number headers, read in one pass over the values and each parsed once.
struct HeaderValues {
    struct Header {
        int64_t id = 0;
        QString name;
        std::string name_utf8; // SQLite's binary order of names is the byte order of UTF-8
    };
    static constexpr uint32_t kNoText = UINT32_MAX;
    // Plain data, so that a hundred thousand of them are read and moved like bytes.
    struct Value {
        size_t header = 0; // index into headers
        int64_t cover_id = 0;
        int64_t field_id = 0;
        std::optional<double> number;
        uint32_t text = kNoText; // index into texts, for a value neither blank nor a number
        bool empty = true;       // null or the empty text
        bool blank = true;       // empty, or white space only
    };
    std::vector<Header> headers; // in header order
    std::vector<Value> values;   // in no particular order
    std::vector<QString> texts;  // as stored, of the values that are neither blank nor numbers
    // No cover holds two values of one header (the values table's one-value rule), so no
    // value ever stands behind another.
    bool one_value_per_cover = true;
    // Every number is a whole number and all of them together stay within the doubles' exact
    // integers: any order of adding them gives the same sums.
    bool exact_in_any_order = true;

    // The stored text of a value that is neither blank nor a number; empty for any other.
    const QString& text_of(const Value& value) const {
        static const QString none;
        return value.text < texts.size() ? texts[value.text] : none;
    }
};

// The values of every statistics header (a number header with show_in_stats set). Kept on the
// connection until the store changes, so the statistics and the integrity pass, which run one
// after the other, read the values once.
std::shared_ptr<const HeaderValues> read_statistics_values(sql::Connection& conn);

// The sum of each header's values, in the order given: per cover the value written last among
// its non-empty ones; blank and unparsable values add nothing. The statistics headers' values
// are usually at hand; any other header is read here.
std::vector<double> sum_header_values(sql::Connection& conn,
                                      const std::vector<int64_t>& header_ids);

// Gathers the statistics headers' values on the way through a scan of the whole values table
// that a caller makes for its own ends, and keeps them on the connection at the end, so that
// the statistics refresh after it reads nothing again. Gathers nothing inside a transaction or
// when the kept values are up to date.
class StatisticsOnTheWay {
public:
    // Expects about one value per cover and header.
    StatisticsOnTheWay(sql::Connection& conn, size_t cover_count);
    // One row of "SELECT id, cover_id, header_id, value FROM cover_fields".
    void take(sql::Statement& row, int64_t header_id);
    // Keeps what was gathered on the connection.
    void keep();

private:
    sql::Connection& m_conn;
    std::optional<HeaderValues> m_values;
    std::optional<sql::TablesStamp> m_read_at;
};
