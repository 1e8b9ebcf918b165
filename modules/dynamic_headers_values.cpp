// The header catalogue's operations on the covers' field values: reading, writing and removing
// a cover's values, the cover table in two scans, and the sums. The values' one-pass reading and
// keeping is in field_values.

#include "modules/dynamic_headers.h"

#include "modules/database.h"
#include "modules/field_values.h"
#include "modules/sqlite_connection.h"

#include <algorithm>

// Reads, writes, removes and sums the values that covers hold for headers, stored as rows of
// cover_fields. Writes run inside write_transaction, while reads go straight to the connection;
// the bulk readers hand UTF-8 bytes to a callback instead of building strings. read_cover_table
// gives the whole table and gathers the statistics on the way, read_cover_values repeats a few
// covers, and both name a header by its index in header_ids. A stored null counts as no value,
// except in get_all_field_values, which keeps an entry for it.
std::optional<QString> HeaderManager::get_field_value(int64_t cover_id, int64_t header_id) const {
    sql::Statement query(conn,
                         "SELECT value FROM cover_fields WHERE cover_id = ? AND header_id = ?");
    query.bind(1, cover_id);
    query.bind(2, header_id);
    // A missing row and a stored null both give none; a stored empty text comes back as an empty
    // string.
    if (!query.executeStep() || query.getColumn(0).isNull())
        return std::nullopt;
    return QString::fromStdString(query.getColumn(0).getString());
}

// Tells three cases apart: a header without a row is absent from the result, a stored null is an
// entry without a value, and anything else is its text.
FieldValues HeaderManager::get_all_field_values(int64_t cover_id) const {
    sql::Statement query(conn, "SELECT header_id, value FROM cover_fields WHERE cover_id = ?");
    query.bind(1, cover_id);
    FieldValues values;
    while (query.executeStep()) {
        const sql::Column value = query.getColumn(1);
        values[query.getColumn(0).getInt64()] =
            value.isNull() ? std::nullopt
                           : std::optional<QString>(QString::fromStdString(value.getString()));
    }
    return values;
}

std::unordered_map<int64_t, QString> HeaderManager::get_header_values(int64_t header_id) const {
    // "+header_id": one pass over the table beats the header index's scattered lookups.
    sql::Statement query(conn, "SELECT cover_id, value FROM cover_fields "
                               "WHERE +header_id = ? AND value IS NOT NULL");
    query.bind(1, header_id);
    std::unordered_map<int64_t, QString> values;
    while (query.executeStep()) {
        const sql::Column value = query.getColumn(1);
        const char* text = value.text(); // before bytes(), as SQLite asks
        // emplace keeps the first value met for a cover and ignores later ones. The byte count is
        // passed along, so the text is not cut at an embedded zero byte.
        values.emplace(query.getColumn(0).getInt64(), QString::fromUtf8(text, value.bytes()));
    }
    return values;
}

namespace {

// The view points into SQLite's own memory and holds only until the statement steps, resets or
// ends. A callback that needs the text longer must copy it.
std::string_view utf8_of(const sql::Column& value) {
    const char* text = value.text(); // before bytes(), as SQLite asks
    return text ? std::string_view(text, static_cast<size_t>(value.bytes())) : std::string_view();
}

} // namespace

void HeaderManager::read_header_values(
    int64_t header_id, const std::function<void(int64_t, std::string_view)>& on_value,
    const std::vector<int64_t>* cover_ids) const {
    // A null pointer means every cover, but a pointer to an empty list means none: the loop below
    // then makes no call.
    if (!cover_ids) {
        // As get_header_values: one pass over the table.
        sql::Statement query(conn, "SELECT cover_id, value FROM cover_fields "
                                   "WHERE +header_id = ? AND value IS NOT NULL");
        query.bind(1, static_cast<long long>(header_id));
        while (query.executeStep())
            on_value(query.getColumn(0).getInt64(), utf8_of(query.getColumn(1)));
        return;
    }
    // The lowest id is the row written first, and LIMIT 1 leaves out any others of the same cover
    // and header.
    sql::Statement query(conn, "SELECT value FROM cover_fields WHERE cover_id = ? AND "
                               "header_id = ? AND value IS NOT NULL ORDER BY id LIMIT 1");
    for (const int64_t cover_id : *cover_ids) {
        query.bind(1, static_cast<long long>(cover_id));
        query.bind(2, static_cast<long long>(header_id));
        if (query.executeStep())
            on_value(cover_id, utf8_of(query.getColumn(0)));
        // Needed whether or not a row was found: SQLite refuses new bindings on a statement that
        // has been stepped and not reset.
        query.reset();
    }
}

// Headers missing from the map keep their values. An empty string is stored as an empty text, not
// removed; remove_field_values does the removing. Replacing deletes the old row and inserts one
// with a new, higher id, so a rewritten value moves to the end of the id order.
void HeaderManager::set_multiple_field_values(int64_t cover_id,
                                              const std::map<int64_t, QString>& values) {
    // With nothing to write, no transaction is opened.
    if (values.empty())
        return;
    write_transaction(conn, [&] {
        sql::Statement upsert(conn, "INSERT OR REPLACE INTO cover_fields (cover_id, header_id, "
                                    "value) VALUES (?, ?, ?)");
        for (const auto& [header_id, value] : values) {
            upsert.bind(1, cover_id);
            upsert.bind(2, header_id);
            upsert.bind(3, value.toStdString());
            upsert.exec();
            upsert.reset();
        }
    });
}

void HeaderManager::set_field_value(int64_t cover_id, int64_t header_id, const QString& value) {
    set_multiple_field_values(cover_id, {{header_id, value}});
}

void HeaderManager::delete_field_values(int64_t cover_id) {
    write_transaction(conn, [&] {
        sql::Statement remove(conn, "DELETE FROM cover_fields WHERE cover_id = ?");
        remove.bind(1, cover_id);
        remove.exec();
    });
}

void HeaderManager::remove_field_values(int64_t cover_id, const std::vector<int64_t>& header_ids) {
    if (header_ids.empty())
        return;
    write_transaction(conn, [&] {
        sql::Statement remove(conn,
                              "DELETE FROM cover_fields WHERE cover_id = ? AND header_id = ?");
        // A pair that has no row is no error; its statement simply deletes nothing.
        for (const int64_t header_id : header_ids) {
            remove.bind(1, cover_id);
            remove.bind(2, header_id);
            remove.exec();
            remove.reset();
        }
    });
}

// All on_cover calls are finished before the first on_value, so the caller can lay out its rows
// first and then fill in cells by cover id.
void HeaderManager::read_cover_table(
    const std::vector<int64_t>& header_ids, const std::function<void(int64_t)>& on_cover,
    const std::function<void(int64_t, int, const char*, int)>& on_value) const {
    // Two plain scans beat one join sorted by cover order several times over.
    sql::Statement covers(conn, "SELECT id FROM covers ORDER BY display_order, id");
    size_t cover_count = 0;
    for (; covers.executeStep(); ++cover_count)
        on_cover(covers.getColumn(0).getInt64());
    // The scan goes over every value; when the statistics' values are not at hand, it keeps
    // them on the way, so the statistics refresh that follows a load reads nothing again.
    StatisticsOnTheWay statistics(conn, cover_count);
    sql::Statement values(conn, "SELECT id, cover_id, header_id, value FROM cover_fields");
    while (values.executeStep()) {
        const int64_t header_id = values.getColumn(2).getInt64();
        // Must come before the checks below: it is to see every row, including nulls and headers
        // the caller did not ask for.
        statistics.take(values, header_id);
        const sql::Column value = values.getColumn(3);
        if (value.isNull())
            continue; // a stored null is an empty cell, as no value is
        // The position becomes the column: with header_ids 7, 3, 9 a value of header 3 goes to
        // column 1. An id listed twice fills only its first column.
        const auto found = std::find(header_ids.begin(), header_ids.end(), header_id);
        if (found == header_ids.end())
            continue;
        const char* text = value.text(); // before bytes(), as SQLite asks
        on_value(values.getColumn(1).getInt64(), static_cast<int>(found - header_ids.begin()), text,
                 value.bytes());
    }
    // Reached only after the full scan. If a callback throws, this is skipped and no partial set
    // is kept.
    statistics.keep();
}

// A cover without values causes no call at all, so the caller must clear its old cells itself. The
// id order makes the value written last arrive last, and so win when cells are overwritten.
void HeaderManager::read_cover_values(
    const std::vector<int64_t>& header_ids, const std::vector<int64_t>& cover_ids,
    const std::function<void(int64_t, int, const char*, int)>& on_value) const {
    sql::Statement values(conn, "SELECT header_id, value FROM cover_fields WHERE cover_id = ? "
                                "ORDER BY id");
    for (const int64_t cover_id : cover_ids) {
        values.bind(1, static_cast<long long>(cover_id));
        while (values.executeStep()) {
            const sql::Column value = values.getColumn(1);
            const auto found =
                std::find(header_ids.begin(), header_ids.end(), values.getColumn(0).getInt64());
            if (value.isNull() || found == header_ids.end())
                continue;
            const char* text = value.text(); // before bytes(), as SQLite asks
            on_value(cover_id, static_cast<int>(found - header_ids.begin()), text, value.bytes());
        }
        // Frees the statement for the next cover's id.
        values.reset();
    }
}

// front() relies on sum_header_values giving one result for each id passed in.
double HeaderManager::get_stats_value(int64_t header_id) const {
    return get_stats_values({header_id}).front();
}

std::vector<double> HeaderManager::get_stats_values(const std::vector<int64_t>& header_ids) const {
    return sum_header_values(conn, header_ids);
}
