// The schema look-ups and the recognition of older layouts (see store_layout.h).

#include "modules/store_layout.h"

#include <algorithm>

bool table_exists(sql::Connection& conn, const char* name) {
    sql::Statement query(conn, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    query.bind(1, name);
    return query.executeStep();
}

// An embedded quote is doubled, so the name a"b becomes "a""b" and cannot end the identifier
// early. The replacement works on a copy, since QString::replace changes the string in place.
std::string quoted_identifier(const QString& name) {
    return "\"" + QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\"")).toStdString() +
           "\"";
}

std::vector<QString> table_columns(sql::Connection& conn, const QString& table) {
    sql::Statement query(conn, "PRAGMA table_info(" + quoted_identifier(table) + ")");
    std::vector<QString> columns;
    while (query.executeStep())
        columns.push_back(QString::fromStdString(query.getColumn(1).getString()));
    return columns;
}

bool has_column(const std::vector<QString>& columns, const char* name) {
    // The comparison is exact, including upper and lower case.
    return std::find(columns.begin(), columns.end(), QString::fromLatin1(name)) != columns.end();
}

bool header_table_needs_conversion(sql::Connection& conn) {
    // A missing table has nothing to convert, and the query on its rows further down would fail
    // without it.
    if (!table_exists(conn, "table_headers"))
        return false;
    const auto columns = table_columns(conn, QStringLiteral("table_headers"));
    if (!has_column(columns, "use_in_filter") || !has_column(columns, "show_in_stats"))
        return true;
    // The query selects the constant 1, so a null result means that no such row exists.
    return !conn.execAndGet("SELECT 1 FROM table_headers WHERE name = '合計' LIMIT 1").isNull();
}

bool has_version_1_0_1_layout(sql::Connection& conn) {
    std::vector<QString> tables;
    sql::Statement query(conn, "SELECT name FROM sqlite_master WHERE type = 'table'");
    while (query.executeStep())
        tables.push_back(QString::fromStdString(query.getColumn(0).getString()));
    // The names are read once and searched three times.
    const auto has = [&](const char* name) {
        return std::find(tables.begin(), tables.end(), QLatin1String(name)) != tables.end();
    };
    return has("headers") && !has("table_headers") && has("covers");
}
