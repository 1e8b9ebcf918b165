#pragma once
// Reading a store back in tests: result rows as text, whole-file snapshots, raw file bytes.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include "modules/sqlite_connection.h"

inline QString cell_text(const sql::Column& column) {
    return column.isNull() ? QStringLiteral("NULL") : QString::fromStdString(column.getString());
}

// Each result row as "a|b|c", nulls written as NULL.
inline QStringList rows(sql::Connection& conn, const QString& sql) {
    sql::Statement query(conn, sql.toStdString());
    QStringList result;
    while (query.executeStep()) {
        QStringList cells;
        for (int i = 0; i < query.getColumnCount(); ++i)
            cells << cell_text(query.getColumn(i));
        result << cells.join(QLatin1Char('|'));
    }
    return result;
}

// The whole schema and every table's rows: equal snapshots mean the file holds the same data.
inline QStringList snapshot(sql::Connection& conn) {
    QStringList result = rows(conn, QStringLiteral("SELECT type, name, sql FROM sqlite_master "
                                                   "ORDER BY type, name"));
    for (const QString& table :
         rows(conn, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' "
                                   "ORDER BY name")))
        result << table
               << rows(conn, QStringLiteral("SELECT * FROM \"%1\" ORDER BY rowid").arg(table));
    return result;
}

inline QByteArray file_bytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}
