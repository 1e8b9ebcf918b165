// The header catalogue: its tables, the default headers, the conversions of older header
// tables, and the operations on headers. The covers' field values are in
// dynamic_headers_values.cpp.

#include "modules/dynamic_headers.h"

#include "modules/database.h"
#include "modules/database_integrity.h"
#include "modules/diagnostics.h"
#include "modules/sqlite_connection.h"
#include "modules/store_layout.h"

#include <algorithm>
#include <memory>

namespace {

// Keeps the catalogue of columns in table_headers and brings it into shape when a HeaderManager is
// constructed: an older store is backed up, the tables are created, the rows described by this
// struct are seeded, old names are carried over and the order is renumbered. Later listings go
// through list_headers, which reuses a result while the table's stamp is unchanged, and changes go
// through write_transaction on the same connection. Rows are read by column position, so the
// SELECT lists, read_header and its two flags must change together. Covers' values refer to a
// header by id, so removing a header removes them as well.
struct DefaultHeader {
    const char* name;
    HeaderType type;
    // Guards the header against delete_header and update_header, whose statements ask for
    // is_system = 0.
    bool is_system;
    bool is_required;
    // Counts only together with the type: get_stats_headers also asks for field_type 'number'.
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
// Appended straight to a query, hence the leading space. The id settles ties, so headers sharing a
// display_order still list in a fixed order.
constexpr const char* kHeaderOrder = " ORDER BY display_order, id";

// Columns 0 to 7 follow kHeaderColumns; 8 must be is_visible and 9 use_in_filter. Because 9 is
// fixed, a query with the filter column must select is_visible before it. An unknown field_type
// throws StoreError, so one such row fails the whole listing.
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
    // A query without the column reports the header as visible, whatever is stored; the statistics
    // listing does this.
    header.is_visible = with_visibility ? row.getColumn(8).getInt64() != 0 : true;
    header.use_in_filter = with_filter ? row.getColumn(9).getInt64() != 0 : false;
    return header;
}

std::vector<TableHeader> read_headers(sql::Connection& conn, const std::string& sql,
                                      bool with_visibility, bool with_filter) {
    sql::Statement query(conn, sql);
    std::vector<TableHeader> headers;
    while (query.executeStep())
        headers.push_back(read_header(query, with_visibility, with_filter));
    return headers;
}

// The window lists the headers several times for every command (the preview's name, the
// statistics, the filter): a listing is kept until the header table changes.
std::vector<TableHeader> list_headers(sql::Connection& conn, const std::string& sql,
                                      bool with_visibility, bool with_filter) {
    // Inside a transaction the table may hold changes that a rollback would undo, so the listing
    // is read afresh and not kept.
    if (conn.in_transaction())
        return read_headers(conn, sql, with_visibility, with_filter);
    // The SQL text alone is the key, without the two flags: a given text must come with the same
    // flags on every call.
    const std::string key = "headers: " + sql;
    // Taken before the rows are read. If the table changes in between, the listing is kept under
    // the older stamp and read again next time; a stamp taken afterwards would pass old rows off
    // as current.
    const sql::TablesStamp now = conn.tables_stamp({"table_headers"});
    // The kept value has lost its type, so whatever is stored under a "headers: " key must be a
    // const vector of TableHeader. The caller gets a copy and may change it freely.
    if (const auto* found = conn.kept(key); found && found->stamp == now)
        return *std::static_pointer_cast<const std::vector<TableHeader>>(found->value);
    auto headers = read_headers(conn, sql, with_visibility, with_filter);
    conn.keep(key, now, std::make_shared<const std::vector<TableHeader>>(headers));
    return headers;
}

// Older header tables lack the filter and statistics flags; every existing header gets 0.
void add_missing_flag_columns(sql::Connection& conn) {
    // Read once for both checks, as adding one column does not affect whether the other is there.
    // SQLite adds a NOT NULL column only with a non-null default, so both statements need their
    // DEFAULT 0.
    const auto columns = table_columns(conn, QStringLiteral("table_headers"));
    if (!has_column(columns, "use_in_filter"))
        conn.exec("ALTER TABLE table_headers ADD COLUMN use_in_filter BOOLEAN NOT NULL DEFAULT 0");
    if (!has_column(columns, "show_in_stats"))
        conn.exec("ALTER TABLE table_headers ADD COLUMN show_in_stats BOOLEAN NOT NULL DEFAULT 0");
}

} // namespace

QString header_type_name(HeaderType type) {
    return type == HeaderType::NUMBER ? QStringLiteral("number") : QStringLiteral("text");
}

// The comparison is exact: "Number" or an empty text throws just as an unknown word does.
HeaderType header_type_from_name(const QString& name) {
    if (name == QLatin1String("text"))
        return HeaderType::TEXT;
    if (name == QLatin1String("number"))
        return HeaderType::NUMBER;
    throw StoreError("'" + name.toStdString() + "' is not a valid HeaderType");
}

// Works on the caller's connection, which is held by reference and must outlive the manager. The
// copy comes before the first write, since the steps after it create tables, delete rows and
// renumber.
HeaderManager::HeaderManager(sql::Connection& connection) : conn(connection) {
    // A store of version 1.0.1 keeps its header names in `headers`: recognise it before
    // table_headers exists, and carry the names over (database_integrity) once the catalogue
    // holds its defaults, before the renumbering.
    const bool version_1_0_1 = has_version_1_0_1_layout(conn);
    // The second check runs only when the first is false. A store that needs neither conversion is
    // opened without making a copy.
    if (version_1_0_1 || header_table_needs_conversion(conn)) {
        try {
            back_up_before_conversion(conn);
        } catch (const std::exception& error) {
            // Without its copy the store is not converted; it stays as it was.
            print_line(QStringLiteral("マイグレーション中にエラーが発生: %1")
                           .arg(QString::fromUtf8(error.what())));
            // Leaves the constructor before initialize_tables, so no table has been created or
            // altered by the steps below.
            throw;
        }
    }
    initialize_tables();
    if (version_1_0_1)
        carry_over_version_1_0_1(conn);
    // Runs on every construction, not just after a conversion, so its steps must be harmless when
    // repeated.
    migrate_tables();
}

// Can be run again, as existing tables and indexes are left alone. For the same reason a column
// added to a CREATE statement does not reach an existing table; it also needs a step like those in
// add_missing_flag_columns.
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
        // The UNIQUE pair is what makes INSERT OR REPLACE in set_multiple_field_values replace a
        // cover's value instead of adding a second row. The cascades work only while SQLite's
        // foreign keys are switched on for the connection.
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

// Opens no transaction of its own; initialize_tables calls it within one. It expects an empty
// catalogue, since a name already present breaks the UNIQUE rule and throws.
void HeaderManager::create_default_headers() {
    sql::Statement insert(conn, "INSERT INTO table_headers (name, field_type, display_order, "
                                "is_default, is_system, is_required, show_in_stats, is_visible) "
                                "VALUES (?, ?, ?, 1, ?, ?, ?, 1)");
    int order = 0;
    for (const DefaultHeader& header : kDefaultHeaders) {
        insert.bind(1, header.name);
        insert.bind(2, header_type_name(header.type).toStdString());
        // Numbers from 0, so the six defaults get 0 to 5.
        insert.bind(3, order++);
        insert.bind(4, header.is_system ? 1 : 0);
        insert.bind(5, header.is_required ? 1 : 0);
        insert.bind(6, header.show_in_stats ? 1 : 0);
        insert.exec();
        // Makes the statement ready for the next row. Bindings survive a reset, but all six are
        // set anew in each round.
        insert.reset();
    }
}

void HeaderManager::migrate_tables() {
    try {
        write_transaction(conn, [&] {
            add_missing_flag_columns(conn);
            // Values go before their header: once the header row is deleted, this subquery would
            // find no id. A header added later under the same name is removed too, at the next
            // construction.
            conn.exec("DELETE FROM cover_fields WHERE header_id IN "
                      "(SELECT id FROM table_headers WHERE name = '合計')");
            conn.exec("DELETE FROM table_headers WHERE name = '合計'");
            // Comes after the deletion so that the gap closes: orders 0, 1, 2 without the middle
            // one become 0, 1.
            renumber_headers();
        });
    } catch (const std::exception& error) {
        print_line(QStringLiteral("マイグレーション中にエラーが発生: %1")
                       .arg(QString::fromUtf8(error.what())));
        throw;
    }
}

// Gives the headers the orders 0, 1, 2 and so on in their listed sequence. Ids 5, 2, 9 with orders
// 3, 3, 7 list as 2, 5, 9 and get 0, 1, 2. The ids are collected first, so the updates cannot
// disturb the scan that sorts by the same column.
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
        // ?1 stands both in SET and in the comparison, so one bind serves both.
        update.bind(1, static_cast<int64_t>(order));
        update.bind(2, ids[order]);
        update.exec();
        update.reset();
    }
}

// The query does not select use_in_filter, so that field is false in every result; get_header and
// get_filter_headers give the stored flag.
std::vector<TableHeader> HeaderManager::get_headers(bool visible_only) const {
    std::string sql = std::string("SELECT ") + kHeaderColumns + ", is_visible FROM table_headers";
    if (visible_only)
        sql += " WHERE is_visible = 1";
    return list_headers(conn, sql + kHeaderOrder, true, false);
}

// Hidden headers are included: the query does not test is_visible.
std::vector<TableHeader> HeaderManager::get_filter_headers() const {
    const std::string sql = std::string("SELECT ") + kHeaderColumns +
                            ", is_visible, use_in_filter FROM table_headers "
                            "WHERE use_in_filter = 1" +
                            kHeaderOrder;
    return list_headers(conn, sql, true, true);
}

// The type is checked as well because update_header can turn a number header into text and leave
// show_in_stats set.
std::vector<TableHeader> HeaderManager::get_stats_headers() const {
    const std::string sql =
        std::string("SELECT ") + kHeaderColumns +
        " FROM table_headers WHERE show_in_stats = 1 AND field_type = 'number'" + kHeaderOrder;
    return list_headers(conn, sql, false, false);
}

// Puts the header last: COALESCE turns an empty catalogue into -1 + 1 = 0, and orders 0 to 5 give
// 6. A name already in use breaks the UNIQUE rule and throws. is_default is 1 here too, so it does
// not tell seeded headers from added ones.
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
        // Read before anything else is inserted on this connection, as a later insert would
        // replace the value.
        new_id = conn.getLastInsertRowid();
    });
    return new_id;
}

// The statement must take the flag as its first parameter and the id as its second. An id that
// matches no row changes nothing and raises no error.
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

// A text header is passed over silently, because the type is part of the WHERE clause.
void HeaderManager::update_stats_display(int64_t header_id, bool show_in_stats) {
    set_flag("UPDATE table_headers SET show_in_stats = ? WHERE id = ? AND field_type = 'number'",
             header_id, show_in_stats);
}

void HeaderManager::update_filter_usage(int64_t header_id, bool use_in_filter) {
    set_flag("UPDATE table_headers SET use_in_filter = ? WHERE id = ?", header_id, use_in_filter);
}

// Moves one header and shifts those between by one, keeping the numbering dense. With A0 B1 C2 D3,
// moving A to 2 gives B0 C1 A2 D3; moving D to 1 gives A0 D1 B2 C3.
void HeaderManager::update_header_order(int64_t header_id, int64_t new_order) {
    write_transaction(conn, [&] {
        sql::Statement query(conn, "SELECT display_order FROM table_headers WHERE id = ?");
        query.bind(1, header_id);
        if (!query.executeStep())
            throw StoreError("no header with id " + std::to_string(header_id));
        const int64_t current = query.getColumn(0).getInt64();
        // Leaves only the lambda; the transaction ends with nothing written.
        if (current == new_order)
            return;
        // Each range leaves out the current position and takes in the new one, so the moved header
        // is not shifted itself.
        const char* shift = new_order > current
                                ? "UPDATE table_headers SET display_order = display_order - 1 "
                                  "WHERE display_order > ? AND display_order <= ?"
                                : "UPDATE table_headers SET display_order = display_order + 1 "
                                  "WHERE display_order >= ? AND display_order < ?";
        sql::Statement move_between(conn, shift);
        // Both statements take the lower bound first, whichever way the header moves.
        move_between.bind(1, std::min(current, new_order));
        move_between.bind(2, std::max(current, new_order));
        move_between.exec();
        // Must follow the shift. Placed first, A at 2 would fall within "> 0 and <= 2" and be
        // moved on to 1.
        sql::Statement place(conn, "UPDATE table_headers SET display_order = ? WHERE id = ?");
        place.bind(1, new_order);
        place.bind(2, header_id);
        place.exec();
    });
}

// For a system header both statements match nothing, without an error. The orders after a deleted
// header keep their gap until migrate_tables renumbers.
void HeaderManager::delete_header(int64_t header_id) {
    write_transaction(conn, [&] {
        sql::Statement remove(conn, "DELETE FROM table_headers WHERE id = ? AND is_system = 0");
        remove.bind(1, header_id);
        remove.exec();
        // A system header stays, and so do its values.
        sql::Statement values(conn,
                              "DELETE FROM cover_fields WHERE header_id = ? AND NOT EXISTS "
                              "(SELECT 1 FROM table_headers WHERE id = ? AND is_system != 0)");
        // The id is bound twice, once for the values and once for the check that no system header
        // has it. The values are deleted explicitly, so this does not depend on the foreign key
        // cascade.
        values.bind(1, header_id);
        values.bind(2, header_id);
        values.exec();
    });
}

// A system header is left unchanged without an error. Only the catalogue row changes: values
// already stored under the header keep their text.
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

// Reads the row directly each time, bypassing the kept listings.
std::optional<TableHeader> HeaderManager::get_header(int64_t header_id) const {
    const std::string sql = std::string("SELECT ") + kHeaderColumns +
                            ", is_visible, use_in_filter FROM table_headers WHERE id = ?";
    sql::Statement query(conn, sql);
    query.bind(1, header_id);
    if (!query.executeStep())
        return std::nullopt;
    return read_header(query, true, true);
}

// Has no is_system condition, unlike update_header. It also stores show_in_stats for a text
// header, which update_stats_display would not; get_stats_headers still leaves such a header out.
void HeaderManager::update_header_settings(int64_t header_id, const QString& name,
                                           HeaderType field_type, bool is_visible,
                                           bool show_in_stats, bool use_in_filter) {
    write_transaction(conn, [&] {
        sql::Statement update(conn, "UPDATE table_headers SET name = ?, field_type = ?, "
                                    "is_visible = ?, show_in_stats = ?, use_in_filter = ? "
                                    "WHERE id = ?");
        update.bind(1, name.toStdString());
        update.bind(2, header_type_name(field_type).toStdString());
        update.bind(3, is_visible ? 1 : 0);
        update.bind(4, show_in_stats ? 1 : 0);
        update.bind(5, use_in_filter ? 1 : 0);
        update.bind(6, header_id);
        update.exec();
    });
}
