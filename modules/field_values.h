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
#include <unordered_map>
#include <unordered_set>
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

    // Kept with the values as covers' values are read again (field_value_totals.cpp), so that
    // the sums and the integrity checks need not go over every value after a change.
    struct Totals {
        double sum = 0.0;   // of the numbers; exact while exact_in_any_order holds
        size_t values = 0;  // every value of the header, blank ones too
        size_t numbers = 0; // the values that are numbers
    };
    std::vector<Totals> totals;  // by header
    size_t unparsed = 0;         // values neither blank nor numbers
    double magnitude = 0.0;      // the sum of the numbers' magnitudes
    bool magnitude_lost = false; // it went past the exact integers and is not exact any more
    size_t fractional = 0;       // numbers that are no whole numbers
    std::unordered_map<int64_t, std::vector<uint32_t>> of_cover; // positions in values
    std::unordered_set<int64_t> covers_with_repeats;
    // The covers table's change count on the reading connection when these were read: a value
    // row gone since most often went with its cover, and the covers changed since name it.
    uint64_t cover_changes = 0;
    // Which rows of the values table the values came from, a bit per row id: most rows a change
    // takes away held no statistics value (a deleted cover's text values), and this tells so
    // without going over every value. Ids past what the bits may hold (another program may
    // write any id) make every gone row one that may have been among them.
    struct RowIds {
        static constexpr int64_t kMostIds = int64_t{1} << 26; // 8 MiB of bits
        std::vector<bool> bits;
        bool all_held = true;

        bool may_hold(int64_t id) const {
            if (!all_held)
                return true;
            return id >= 0 && static_cast<uint64_t>(id) < bits.size() &&
                   bits[static_cast<size_t>(id)];
        }
        void set(int64_t id, bool held);
    };
    RowIds row_ids;

    // The stored text of a value that is neither blank nor a number; empty for any other.
    const QString& text_of(const Value& value) const {
        static const QString none;
        return value.text < texts.size() ? texts[value.text] : none;
    }
};

// The totals, positions and flags of every value, worked out afresh.
void count_all_values(HeaderValues& values);
// Takes the cover's values out, with their totals.
void remove_cover_values(HeaderValues& values, int64_t cover_id);
// Counts the values from `first` on, which a reading of some covers appended; every value of
// those covers is among them.
void count_new_values(HeaderValues& values, size_t first);

// The values of every statistics header (a number header with show_in_stats set). Kept on the
// connection until the store changes, so the statistics and the integrity pass, which run one
// after the other, read the values once.
std::shared_ptr<const HeaderValues> read_statistics_values(sql::Connection& conn);

// The sum of each header's values, in the order given: per cover the value written last among
// its non-empty ones; blank and unparsable values add nothing. The statistics headers' values
// are usually at hand; any other header is read here.
std::vector<double> sum_header_values(sql::Connection& conn,
                                      const std::vector<int64_t>& header_ids);

// The stamp of the tables the statistics' values are read from: equal stamps, equal values.
sql::TablesStamp statistics_stamp(sql::Connection& conn);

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
