#include "modules/dynamic_headers.h"

#include "modules/database.h"
#include "modules/database_integrity.h"
#include "modules/diagnostics.h"
#include "modules/numbers.h"

#include "modules/sqlite_connection.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <set>
#include <string_view>
#include <unordered_set>

namespace {

struct DefaultHeader {
    const char* name;
    HeaderType type;
    bool is_system;
    bool is_required;
    bool show_in_stats;
};

// Seeded, in this order, into an empty catalogue.
constexpr DefaultHeader kDefaultHeaders[] = {
    {"カバー名", HeaderType::TEXT, true, true, false},
    {"作者名", HeaderType::TEXT, false, false, false},
    {"生地", HeaderType::TEXT, true, false, false},
    {"使用中", HeaderType::NUMBER, false, false, true},
    {"保管中 新品", HeaderType::NUMBER, false, false, true},
    {"保管中 開封済み", HeaderType::NUMBER, false, false, true},
};

// Columns read by every header listing; the filter listing adds use_in_filter.
constexpr const char* kHeaderColumns =
    "id, name, field_type, display_order, is_default, is_system, is_required, show_in_stats";
constexpr const char* kHeaderOrder = " ORDER BY display_order, id";

TableHeader read_header(sql::Statement& row, bool with_visibility, bool with_filter) {
    TableHeader header;
    header.id = row.getColumn(0).getInt64();
    header.name = QString::fromStdString(row.getColumn(1).getString());
    header.field_type = header_type_from_name(QString::fromStdString(row.getColumn(2).getString()));
    header.display_order = row.getColumn(3).getInt64();
    header.is_default = row.getColumn(4).getInt64() != 0;
    header.is_system = row.getColumn(5).getInt64() != 0;
    header.is_required = row.getColumn(6).getInt64() != 0;
    header.show_in_stats = row.getColumn(7).getInt64() != 0;
    header.is_visible = with_visibility ? row.getColumn(8).getInt64() != 0 : true;
    header.use_in_filter = with_filter ? row.getColumn(9).getInt64() != 0 : false;
    return header;
}

std::vector<TableHeader> list_headers(sql::Connection& conn, const std::string& sql,
                                      bool with_visibility, bool with_filter) {
    sql::Statement query(conn, sql);
    std::vector<TableHeader> headers;
    while (query.executeStep())
        headers.push_back(read_header(query, with_visibility, with_filter));
    return headers;
}

bool has_column(const std::vector<QString>& columns, const char* name) {
    return std::find(columns.begin(), columns.end(), QString::fromLatin1(name)) != columns.end();
}

// Older header tables lack the filter and statistics flags; every existing header gets 0.
void add_missing_flag_columns(sql::Connection& conn) {
    const auto columns = table_columns(conn, QStringLiteral("table_headers"));
    if (!has_column(columns, "use_in_filter"))
        conn.exec("ALTER TABLE table_headers ADD COLUMN use_in_filter BOOLEAN NOT NULL DEFAULT 0");
    if (!has_column(columns, "show_in_stats"))
        conn.exec("ALTER TABLE table_headers ADD COLUMN show_in_stats BOOLEAN NOT NULL DEFAULT 0");
}

const std::string kStatisticsValues = "statistics values";
const std::string kValuesTable = "cover_fields";
// The statistics' values depend on these tables alone; the values table comes first.
const std::vector<std::string> kStatisticsTables{kValuesTable, "table_headers"};
// Past this many changed values, reading them all again is as quick.
constexpr size_t kMostRowsToReread = 4096;

// The statistics headers: number headers with show_in_stats set, in header order.
std::vector<HeaderValues::Header> read_statistics_headers(sql::Connection& conn) {
    std::vector<HeaderValues::Header> headers;
    sql::Statement query(conn, "SELECT id, name FROM table_headers "
                               "WHERE field_type = 'number' AND show_in_stats = 1 "
                               "ORDER BY display_order, id");
    while (query.executeStep()) {
        const std::string name = query.getColumn(1).getString();
        headers.push_back(HeaderValues::Header{
            query.getColumn(0).getInt64(),
            QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())), name});
    }
    return headers;
}

size_t find_header(const HeaderValues& values, int64_t header_id) {
    return static_cast<size_t>(
        std::find_if(values.headers.begin(), values.headers.end(),
                     [&](const HeaderValues::Header& header) { return header.id == header_id; }) -
        values.headers.begin());
}

HeaderValues::Value read_value(sql::Statement& row, size_t header, std::vector<QString>& texts) {
    HeaderValues::Value value;
    value.header = header;
    value.field_id = row.getColumn(0).getInt64();
    value.cover_id = row.getColumn(1).getInt64();
    const sql::Column column = row.getColumn(3);
    const char* text = column.text(); // before bytes(), as SQLite asks
    const std::string_view bytes =
        text ? std::string_view(text, static_cast<size_t>(column.bytes())) : std::string_view();
    value.empty = text == nullptr || bytes.empty();
    value.blank = value.empty || is_blank_utf8(bytes);
    if (!value.blank) {
        value.number = parse_decimal(bytes);
        if (!value.number) {
            value.text = static_cast<uint32_t>(texts.size());
            texts.push_back(QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())));
        }
    }
    return value;
}

// Sets the flags that let the sums and the checks skip sorting.
void note_shape(HeaderValues& values) {
    constexpr double kExactLimit = 9007199254740992.0; // 2^53
    double magnitude = 0.0;
    std::unordered_set<int64_t> seen;
    seen.reserve(values.values.size());
    const auto headers = static_cast<int64_t>(values.headers.size());
    for (const HeaderValues::Value& value : values.values) {
        if (value.number) {
            magnitude += std::fabs(*value.number);
            if (*value.number != std::trunc(*value.number) || magnitude > kExactLimit)
                values.exact_in_any_order = false;
        }
        if (value.cover_id < 0 || value.cover_id > (INT64_MAX - headers) / (headers + 1) ||
            !seen.insert(value.cover_id * (headers + 1) + static_cast<int64_t>(value.header))
                 .second)
            values.one_value_per_cover = false;
    }
}

// Every value of the given headers in one pass over the values table: a plain scan beats the
// header index's scattered lookups ("+header_id" keeps SQLite off the index).
HeaderValues read_header_values(sql::Connection& conn, std::vector<HeaderValues::Header> headers) {
    HeaderValues result;
    result.headers = std::move(headers);
    if (result.headers.empty())
        return result;
    std::string list;
    for (size_t i = 0; i < result.headers.size(); ++i)
        list += i == 0 ? "?" : ", ?";
    // About one value per cover and header: room made once is cheaper than growing into it.
    const int64_t covers = conn.execAndGet("SELECT COUNT(*) FROM covers").getInt64();
    result.values.reserve(static_cast<size_t>(covers) * result.headers.size());
    sql::Statement query(conn, "SELECT id, cover_id, header_id, value FROM cover_fields "
                               "WHERE +header_id IN (" +
                                   list + ")");
    for (size_t i = 0; i < result.headers.size(); ++i)
        query.bind(static_cast<int>(i) + 1, static_cast<long long>(result.headers[i].id));
    while (query.executeStep())
        result.values.push_back(
            read_value(query, find_header(result, query.getColumn(2).getInt64()), result.texts));
    note_shape(result);
    return result;
}

// The sum of one header's values: per cover the value written last (highest row id) among
// its non-empty ones, parsed, added in ascending cover id; blank and unparsable values add
// nothing.
double sum_of_latest_values(const HeaderValues& values, size_t header) {
    if (values.one_value_per_cover && values.exact_in_any_order) {
        double total = 0.0;
        for (const HeaderValues::Value& value : values.values)
            if (value.header == header && value.number)
                total += *value.number;
        return total;
    }
    std::vector<const HeaderValues::Value*> latest;
    for (const HeaderValues::Value& value : values.values)
        if (value.header == header && !value.empty)
            latest.push_back(&value);
    std::sort(latest.begin(), latest.end(), [](const auto* a, const auto* b) {
        return std::pair(a->cover_id, a->field_id) < std::pair(b->cover_id, b->field_id);
    });
    double total = 0.0;
    for (size_t i = 0; i < latest.size(); ++i) {
        const bool last_of_cover =
            i + 1 == latest.size() || latest[i + 1]->cover_id != latest[i]->cover_id;
        if (last_of_cover && latest[i]->number)
            total += *latest[i]->number;
    }
    return total;
}

// Only rows of the values table changed, all of them by this connection.
bool only_values_changed(const sql::TablesStamp& kept, const sql::TablesStamp& now) {
    return kept.table_changes[1] == now.table_changes[1] && kept.unreported == now.unreported &&
           kept.data_version == now.data_version && kept.schema_version == now.schema_version;
}

// The covers whose values changed. The values table reports an inserted or updated row by its
// row id; a row that is gone since is found among the kept values.
std::unordered_set<int64_t> changed_covers(sql::Connection& conn, const HeaderValues& kept,
                                           const std::vector<int64_t>& rowids) {
    std::unordered_set<int64_t> covers;
    std::unordered_set<int64_t> gone;
    sql::Statement cover_of(conn, "SELECT cover_id FROM cover_fields WHERE id = ?");
    for (const int64_t rowid : rowids) {
        cover_of.bind(1, static_cast<long long>(rowid));
        if (cover_of.executeStep())
            covers.insert(cover_of.getColumn(0).getInt64());
        else
            gone.insert(rowid);
        cover_of.reset();
    }
    if (!gone.empty())
        for (const HeaderValues::Value& value : kept.values)
            if (gone.count(value.field_id))
                covers.insert(value.cover_id);
    return covers;
}

// Sets the flags again after the values of `covers` were read anew: the other covers' values
// did not change, so the one-value rule needs checking only among the new ones.
void note_shape_after_reread(HeaderValues& values, size_t first_new) {
    if (!values.one_value_per_cover) {
        values.exact_in_any_order = true;
        note_shape(values);
        return;
    }
    constexpr double kExactLimit = 9007199254740992.0; // 2^53
    double magnitude = 0.0;
    values.exact_in_any_order = true;
    for (const HeaderValues::Value& value : values.values)
        if (value.number) {
            magnitude += std::fabs(*value.number);
            if (*value.number != std::trunc(*value.number) || magnitude > kExactLimit)
                values.exact_in_any_order = false;
        }
    std::set<std::pair<int64_t, size_t>> seen;
    for (size_t i = first_new; i < values.values.size(); ++i)
        if (!seen.insert({values.values[i].cover_id, values.values[i].header}).second)
            values.one_value_per_cover = false;
}

// The kept values brought up to date by reading again the covers whose values changed. A
// whole cover is read again, not only the rows reported: a value replaced by insert-or-replace
// takes the old row away without a report, and always within the same cover. `values` is
// changed in place: the caller owns it alone.
void reread_rows(sql::Connection& conn, HeaderValues& values, const std::vector<int64_t>& rowids) {
    const std::unordered_set<int64_t> covers = changed_covers(conn, values, rowids);
    std::erase_if(values.values,
                  [&](const HeaderValues::Value& value) { return covers.count(value.cover_id); });
    const size_t first_new = values.values.size();
    sql::Statement cover_values(
        conn, "SELECT id, cover_id, header_id, value FROM cover_fields WHERE cover_id = ?");
    for (const int64_t cover : covers) {
        cover_values.bind(1, static_cast<long long>(cover));
        while (cover_values.executeStep()) {
            const size_t header = find_header(values, cover_values.getColumn(2).getInt64());
            if (header < values.headers.size())
                values.values.push_back(read_value(cover_values, header, values.texts));
        }
        cover_values.reset();
    }
    note_shape_after_reread(values, first_new);
}

} // namespace

// True when opening the store will convert its header table: flag columns to add, or "合計"
// headers to remove together with their values.
bool header_table_needs_conversion(sql::Connection& conn) {
    if (!table_exists(conn, "table_headers"))
        return false;
    const auto columns = table_columns(conn, QStringLiteral("table_headers"));
    if (!has_column(columns, "use_in_filter") || !has_column(columns, "show_in_stats"))
        return true;
    return !conn.execAndGet("SELECT 1 FROM table_headers WHERE name = '合計' LIMIT 1").isNull();
}

QString header_type_name(HeaderType type) {
    return type == HeaderType::NUMBER ? QStringLiteral("number") : QStringLiteral("text");
}

HeaderType header_type_from_name(const QString& name) {
    if (name == QLatin1String("text"))
        return HeaderType::TEXT;
    if (name == QLatin1String("number"))
        return HeaderType::NUMBER;
    throw StoreError("'" + name.toStdString() + "' is not a valid HeaderType");
}

HeaderManager::HeaderManager(sql::Connection& connection) : conn(connection) {
    // A store of version 1.0.1 keeps its header names in `headers`: recognise it before
    // table_headers exists, and carry the names over (database_integrity) once the catalogue
    // holds its defaults, before the renumbering.
    const bool version_1_0_1 = has_version_1_0_1_layout(conn);
    if (version_1_0_1 || header_table_needs_conversion(conn)) {
        try {
            back_up_before_conversion(conn);
        } catch (const std::exception& error) {
            // Without its copy the store is not converted; it stays as it was.
            print_line(QStringLiteral("マイグレーション中にエラーが発生: %1")
                           .arg(QString::fromUtf8(error.what())));
            throw;
        }
    }
    initialize_tables();
    if (version_1_0_1)
        carry_over_version_1_0_1(conn);
    migrate_tables();
}

void HeaderManager::initialize_tables() {
    write_transaction(conn, [&] {
        conn.exec("CREATE TABLE IF NOT EXISTS table_headers ("
                  "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                  "name TEXT NOT NULL UNIQUE, "
                  "field_type TEXT NOT NULL, "
                  "display_order INTEGER NOT NULL, "
                  "is_default BOOLEAN NOT NULL DEFAULT 0, "
                  "is_system BOOLEAN NOT NULL DEFAULT 0, "
                  "is_required BOOLEAN NOT NULL DEFAULT 0, "
                  "show_in_stats BOOLEAN NOT NULL DEFAULT 0, "
                  "is_visible BOOLEAN NOT NULL DEFAULT 1, "
                  "use_in_filter BOOLEAN NOT NULL DEFAULT 0)");
        conn.exec("CREATE TABLE IF NOT EXISTS cover_fields ("
                  "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                  "cover_id INTEGER NOT NULL, "
                  "header_id INTEGER NOT NULL, "
                  "value TEXT, "
                  "FOREIGN KEY (cover_id) REFERENCES covers(id) ON DELETE CASCADE, "
                  "FOREIGN KEY (header_id) REFERENCES table_headers(id) ON DELETE CASCADE, "
                  "UNIQUE (cover_id, header_id))");
        conn.exec("CREATE INDEX IF NOT EXISTS idx_cover_fields_cover_id ON cover_fields(cover_id)");
        conn.exec(
            "CREATE INDEX IF NOT EXISTS idx_cover_fields_header_id ON cover_fields(header_id)");
        conn.exec(
            "CREATE INDEX IF NOT EXISTS idx_headers_display_order ON table_headers(display_order)");
        // The defaults name show_in_stats: an empty older table needs its flag columns first.
        if (conn.execAndGet("SELECT COUNT(*) FROM table_headers").getInt64() == 0) {
            add_missing_flag_columns(conn);
            create_default_headers();
        }
    });
}

void HeaderManager::create_default_headers() {
    sql::Statement insert(conn, "INSERT INTO table_headers (name, field_type, display_order, "
                                "is_default, is_system, is_required, show_in_stats, is_visible) "
                                "VALUES (?, ?, ?, 1, ?, ?, ?, 1)");
    int order = 0;
    for (const DefaultHeader& header : kDefaultHeaders) {
        insert.bind(1, header.name);
        insert.bind(2, header_type_name(header.type).toStdString());
        insert.bind(3, order++);
        insert.bind(4, header.is_system ? 1 : 0);
        insert.bind(5, header.is_required ? 1 : 0);
        insert.bind(6, header.show_in_stats ? 1 : 0);
        insert.exec();
        insert.reset();
    }
}

void HeaderManager::migrate_tables() {
    try {
        write_transaction(conn, [&] {
            add_missing_flag_columns(conn);
            conn.exec("DELETE FROM cover_fields WHERE header_id IN "
                      "(SELECT id FROM table_headers WHERE name = '合計')");
            conn.exec("DELETE FROM table_headers WHERE name = '合計'");
            renumber_headers();
        });
    } catch (const std::exception& error) {
        print_line(QStringLiteral("マイグレーション中にエラーが発生: %1")
                       .arg(QString::fromUtf8(error.what())));
        throw;
    }
}

void HeaderManager::renumber_headers() {
    std::vector<int64_t> ids;
    sql::Statement query(conn, std::string("SELECT id FROM table_headers") + kHeaderOrder);
    while (query.executeStep())
        ids.push_back(query.getColumn(0).getInt64());
    // Only values that change are written: a catalogue numbered already leaves the file as it
    // is, so an ordinary start writes nothing.
    sql::Statement update(conn, "UPDATE table_headers SET display_order = ?1 "
                                "WHERE id = ?2 AND display_order IS NOT ?1");
    for (size_t order = 0; order < ids.size(); ++order) {
        update.bind(1, static_cast<int64_t>(order));
        update.bind(2, ids[order]);
        update.exec();
        update.reset();
    }
}

std::vector<TableHeader> HeaderManager::get_headers(bool visible_only) const {
    std::string sql = std::string("SELECT ") + kHeaderColumns + ", is_visible FROM table_headers";
    if (visible_only)
        sql += " WHERE is_visible = 1";
    return list_headers(conn, sql + kHeaderOrder, true, false);
}

std::vector<TableHeader> HeaderManager::get_filter_headers() const {
    const std::string sql = std::string("SELECT ") + kHeaderColumns +
                            ", is_visible, use_in_filter FROM table_headers "
                            "WHERE use_in_filter = 1" +
                            kHeaderOrder;
    return list_headers(conn, sql, true, true);
}

std::vector<TableHeader> HeaderManager::get_stats_headers() const {
    const std::string sql =
        std::string("SELECT ") + kHeaderColumns +
        " FROM table_headers WHERE show_in_stats = 1 AND field_type = 'number'" + kHeaderOrder;
    return list_headers(conn, sql, false, false);
}

int64_t HeaderManager::add_header(const QString& name, HeaderType field_type) {
    int64_t new_id = 0;
    write_transaction(conn, [&] {
        const int64_t next_order =
            conn.execAndGet("SELECT COALESCE(MAX(display_order), -1) + 1 FROM table_headers")
                .getInt64();
        sql::Statement insert(conn, "INSERT INTO table_headers (name, field_type, display_order, "
                                    "is_default, is_visible) VALUES (?, ?, ?, 1, 1)");
        insert.bind(1, name.toStdString());
        insert.bind(2, header_type_name(field_type).toStdString());
        insert.bind(3, next_order);
        insert.exec();
        new_id = conn.getLastInsertRowid();
    });
    return new_id;
}

void HeaderManager::set_flag(const char* sql, int64_t header_id, bool value) {
    write_transaction(conn, [&] {
        sql::Statement update(conn, sql);
        update.bind(1, value ? 1 : 0);
        update.bind(2, header_id);
        update.exec();
    });
}

void HeaderManager::update_header_visibility(int64_t header_id, bool is_visible) {
    set_flag("UPDATE table_headers SET is_visible = ? WHERE id = ?", header_id, is_visible);
}

void HeaderManager::update_stats_display(int64_t header_id, bool show_in_stats) {
    set_flag("UPDATE table_headers SET show_in_stats = ? WHERE id = ? AND field_type = 'number'",
             header_id, show_in_stats);
}

void HeaderManager::update_filter_usage(int64_t header_id, bool use_in_filter) {
    set_flag("UPDATE table_headers SET use_in_filter = ? WHERE id = ?", header_id, use_in_filter);
}

void HeaderManager::update_header_order(int64_t header_id, int64_t new_order) {
    write_transaction(conn, [&] {
        sql::Statement query(conn, "SELECT display_order FROM table_headers WHERE id = ?");
        query.bind(1, header_id);
        if (!query.executeStep())
            throw StoreError("no header with id " + std::to_string(header_id));
        const int64_t current = query.getColumn(0).getInt64();
        if (current == new_order)
            return;
        const char* shift = new_order > current
                                ? "UPDATE table_headers SET display_order = display_order - 1 "
                                  "WHERE display_order > ? AND display_order <= ?"
                                : "UPDATE table_headers SET display_order = display_order + 1 "
                                  "WHERE display_order >= ? AND display_order < ?";
        sql::Statement move_between(conn, shift);
        move_between.bind(1, std::min(current, new_order));
        move_between.bind(2, std::max(current, new_order));
        move_between.exec();
        sql::Statement place(conn, "UPDATE table_headers SET display_order = ? WHERE id = ?");
        place.bind(1, new_order);
        place.bind(2, header_id);
        place.exec();
    });
}

void HeaderManager::delete_header(int64_t header_id) {
    write_transaction(conn, [&] {
        sql::Statement remove(conn, "DELETE FROM table_headers WHERE id = ? AND is_system = 0");
        remove.bind(1, header_id);
        remove.exec();
        // A system header stays, and so do its values.
        sql::Statement values(conn,
                              "DELETE FROM cover_fields WHERE header_id = ? AND NOT EXISTS "
                              "(SELECT 1 FROM table_headers WHERE id = ? AND is_system != 0)");
        values.bind(1, header_id);
        values.bind(2, header_id);
        values.exec();
    });
}

void HeaderManager::update_header(int64_t header_id, const QString& name, HeaderType field_type) {
    write_transaction(conn, [&] {
        sql::Statement update(conn, "UPDATE table_headers SET name = ?, field_type = ? "
                                    "WHERE id = ? AND is_system = 0");
        update.bind(1, name.toStdString());
        update.bind(2, header_type_name(field_type).toStdString());
        update.bind(3, header_id);
        update.exec();
    });
}

std::optional<QString> HeaderManager::get_field_value(int64_t cover_id, int64_t header_id) const {
    sql::Statement query(conn,
                         "SELECT value FROM cover_fields WHERE cover_id = ? AND header_id = ?");
    query.bind(1, cover_id);
    query.bind(2, header_id);
    if (!query.executeStep() || query.getColumn(0).isNull())
        return std::nullopt;
    return QString::fromStdString(query.getColumn(0).getString());
}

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
        values.emplace(query.getColumn(0).getInt64(), QString::fromUtf8(text, value.bytes()));
    }
    return values;
}

void HeaderManager::set_multiple_field_values(int64_t cover_id,
                                              const std::map<int64_t, QString>& values) {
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
        for (const int64_t header_id : header_ids) {
            remove.bind(1, cover_id);
            remove.bind(2, header_id);
            remove.exec();
            remove.reset();
        }
    });
}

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
    std::optional<HeaderValues> statistics;
    std::optional<sql::TablesStamp> read_at;
    if (!conn.in_transaction()) {
        read_at = conn.tables_stamp(kStatisticsTables);
        const sql::Connection::Kept* kept = conn.kept(kStatisticsValues);
        if (!kept || kept->stamp != *read_at)
            statistics = HeaderValues{read_statistics_headers(conn), {}, {}};
    }
    if (statistics) // about one value per cover and header
        statistics->values.reserve(cover_count * statistics->headers.size());
    sql::Statement values(conn, "SELECT id, cover_id, header_id, value FROM cover_fields");
    while (values.executeStep()) {
        const int64_t header_id = values.getColumn(2).getInt64();
        if (statistics) {
            const size_t in_statistics = find_header(*statistics, header_id);
            if (in_statistics < statistics->headers.size())
                statistics->values.push_back(read_value(values, in_statistics, statistics->texts));
        }
        const sql::Column value = values.getColumn(3);
        if (value.isNull())
            continue; // a stored null is an empty cell, as no value is
        const auto found = std::find(header_ids.begin(), header_ids.end(), header_id);
        if (found == header_ids.end())
            continue;
        const char* text = value.text(); // before bytes(), as SQLite asks
        on_value(values.getColumn(1).getInt64(), static_cast<int>(found - header_ids.begin()), text,
                 value.bytes());
    }
    if (statistics) {
        note_shape(*statistics);
        conn.keep(kStatisticsValues, *read_at,
                  std::make_shared<HeaderValues>(std::move(*statistics)));
    }
}

double HeaderManager::get_stats_value(int64_t header_id) const {
    return get_stats_values({header_id}).front();
}

std::vector<double> HeaderManager::get_stats_values(const std::vector<int64_t>& header_ids) const {
    // The statistics headers' values are usually at hand; any other header is read here.
    const std::shared_ptr<const HeaderValues> statistics = read_statistics_values(conn);
    std::vector<HeaderValues::Header> others;
    for (const int64_t id : header_ids)
        if (find_header(*statistics, id) == statistics->headers.size())
            others.push_back(HeaderValues::Header{id, {}, {}});
    const HeaderValues other_values = read_header_values(conn, std::move(others));
    std::vector<double> totals;
    for (const int64_t id : header_ids) {
        const size_t in_statistics = find_header(*statistics, id);
        totals.push_back(in_statistics < statistics->headers.size()
                             ? sum_of_latest_values(*statistics, in_statistics)
                             : sum_of_latest_values(other_values, find_header(other_values, id)));
    }
    return totals;
}

namespace {

// The kept values with the changed covers read again: in place when only the connection held
// them (every kept HeaderValues is made mutable), else in a copy, as a caller still reads the
// old ones. They are no longer kept meanwhile, so a read that fails half-way leaves nothing
// half-done behind.
std::shared_ptr<const HeaderValues> brought_up_to_date(sql::Connection& conn,
                                                       const std::vector<int64_t>& rowids) {
    auto old = std::static_pointer_cast<const HeaderValues>(conn.kept(kStatisticsValues)->value);
    conn.forget(kStatisticsValues);
    std::shared_ptr<HeaderValues> values = old.use_count() == 1
                                               ? std::const_pointer_cast<HeaderValues>(old)
                                               : std::make_shared<HeaderValues>(*old);
    old.reset();
    reread_rows(conn, *values, rowids);
    return values;
}

} // namespace

std::shared_ptr<const HeaderValues> read_statistics_values(sql::Connection& conn) {
    // Made mutable, so that kept values nobody else holds can be brought up to date in place.
    const auto read_all = [&conn] {
        return std::make_shared<HeaderValues>(
            read_header_values(conn, read_statistics_headers(conn)));
    };
    if (conn.in_transaction())
        return read_all(); // changes that may still be rolled back are never kept
    const sql::TablesStamp now = conn.tables_stamp(kStatisticsTables);
    const sql::Connection::Kept* kept = conn.kept(kStatisticsValues);
    if (kept && kept->stamp == now)
        return std::static_pointer_cast<const HeaderValues>(kept->value);
    std::shared_ptr<const HeaderValues> values;
    if (kept && only_values_changed(kept->stamp, now)) {
        const auto rowids = conn.changed_rowids(kValuesTable, kept->stamp.table_changes[0]);
        if (rowids && rowids->size() <= kMostRowsToReread)
            values = brought_up_to_date(conn, *rowids);
    }
    if (!values)
        values = read_all();
    conn.keep(kStatisticsValues, now, values);
    return values;
}
