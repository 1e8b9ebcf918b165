// The one persisted setting: the width of each table column, by header name.

#include "modules/state_manager.h"

#include "modules/sqlite_connection.h"

// Keeps settings as text in a key/value table and passes cover states on to the database object.
// The constructor makes sure the table exists, so later reads and writes can count on it. Column
// widths share that table with the other settings, as decimal text under a prefixed key.
StateManager::StateManager(Database& database) : db(database) {
    _ensure_settings_table();
}

void StateManager::_ensure_settings_table() {
    sql::Connection& conn = db.conn();
    // Looking first spares a write transaction when the table is already there.
    if (table_exists(conn, "settings"))
        return;
    write_transaction(conn, [&] {
        // IF NOT EXISTS still matters: another connection may create the table between the look
        // and this write.
        conn.exec("CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT)");
    });
}

std::string StateManager::width_key(const QString& header_name) {
    // A header "Size" is stored under "header_width_Size".
    return "header_width_" + header_name.toStdString();
}

void StateManager::save_header_width(const QString& header_name, int width) {
    save_setting(width_key(header_name), QString::number(width));
}

std::optional<int> StateManager::get_header_width(const QString& header_name) const {
    sql::Statement query(db.conn(), "SELECT value FROM settings WHERE key = ?");
    query.bind(1, width_key(header_name));
    if (!query.executeStep())
        return std::nullopt;
    const QString text = QString::fromStdString(query.getColumn(0).getString()).trimmed();
    bool ok = false;
    const int width = text.toInt(&ok, 10);
    // No row means no width, but text that is no whole number is an error: " 120 " gives 120,
    // "12px" throws.
    if (!ok)
        throw StoreError("invalid stored width for '" + header_name.toStdString() + "': '" +
                         text.toStdString() + "'");
    return width;
}

void StateManager::save_setting(const std::string& key, const QString& value) {
    sql::Connection& conn = db.conn();
    write_transaction(conn, [&] {
        // The key is the primary key, so saving again replaces the row.
        sql::Statement upsert(conn, "INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)");
        upsert.bind(1, key);
        upsert.bind(2, value.toStdString());
        upsert.exec();
    });
}

std::optional<QString> StateManager::get_setting(const std::string& key) const {
    sql::Statement query(db.conn(), "SELECT value FROM settings WHERE key = ?");
    query.bind(1, key);
    if (!query.executeStep())
        return std::nullopt;
    return QString::fromStdString(query.getColumn(0).getString());
}

StateCount StateManager::get_total_states() const {
    sql::Statement query(db.conn(), "SELECT state_type, SUM(quantity) FROM cover_states "
                                    "GROUP BY state_type");
    StateCount totals;
    while (query.executeStep()) {
        // Grouping gives one row per type, so plain assignment is enough: in_use rows of 2 and 3
        // arrive as 5. Other types are skipped.
        const std::string type = query.getColumn(0).getString();
        const int64_t sum = query.getColumn(1).getInt64();
        if (type == "in_use")
            totals.in_use = sum;
        else if (type == "stored_new")
            totals.stored_new = sum;
        else if (type == "stored_opened")
            totals.stored_opened = sum;
    }
    return totals;
}

void StateManager::update_cover_state(int64_t cover_id, const std::vector<CoverState>& new_states) {
    db.update_states(cover_id, new_states);
}
