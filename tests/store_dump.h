/*
 * Turns a store and the data/images folder of the working directory into one list of prefixed
 * lines. dump_store finds the tables and has dump_query read each one, with dump_value writing the
 * single cells; the two order queries and the picture checksums follow. Each part is put in a
 * fixed order, so equal states give equal lists. A query that cannot be prepared adds its error as
 * a line instead of stopping the dump.
 */
#pragma once
// The whole collection as lines of text, for comparing two states exactly: every row of every
// table (each value with its type and bytes), the cover order, the header order with the
// headers' flags, and a checksum of each file below data/images. The trash and SQLite's own
// tables (the AUTOINCREMENT counters) are not part of a state.

#include "modules/sqlite_connection.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStringList>

#include <sqlite3.h>

inline QString dump_value(const sql::Column& column, sqlite3_stmt* statement, int index) {
    // The stored type is asked for before the value is read, because reading can convert it. The
    // prefix keeps the number 1 (int:1) apart from the text "1" (text:31).
    switch (sqlite3_column_type(statement, index)) {
    case SQLITE_NULL:
        return QStringLiteral("null");
    case SQLITE_INTEGER:
        return QStringLiteral("int:%1").arg(column.getInt64());
    case SQLITE_FLOAT:
        // 17 significant digits tell any two doubles apart; 0.1 becomes real:0.10000000000000001.
        return QStringLiteral("real:%1").arg(column.getDouble(), 0, 'g', 17);
    case SQLITE_TEXT:
        // Hex keeps a "|" or a line break inside a text from looking like a separator in the dump.
        return QStringLiteral("text:") +
               QString::fromLatin1(QByteArray(column.text(), column.bytes()).toHex());
    default:
        return QStringLiteral("blob:") +
               QString::fromLatin1(
                   QByteArray(static_cast<const char*>(sqlite3_column_blob(statement, index)),
                              sqlite3_column_bytes(statement, index))
                       .toHex());
    }
}

inline QStringList dump_query(sql::Connection& conn, const QString& prefix, const QString& sql) {
    QStringList lines;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(conn.getHandle(), sql.toUtf8().constData(), -1, &statement, nullptr) !=
        SQLITE_OK)
        return {prefix + QStringLiteral(" cannot read: ") +
                QString::fromUtf8(sqlite3_errmsg(conn.getHandle()))};
    while (sqlite3_step(statement) == SQLITE_ROW) {
        QStringList values;
        for (int i = 0; i < sqlite3_column_count(statement); ++i)
            values << dump_value(sql::Column(statement, i), statement, i);
        lines << prefix + QLatin1Char(' ') + values.join(QLatin1Char('|'));
    }
    // An unfinalized statement would keep the connection from closing properly.
    sqlite3_finalize(statement);
    return lines;
}

inline QStringList dump_pictures() {
    QStringList lines;
    // Hidden files are included, so a leftover dot file also makes two states differ. A missing
    // folder gives no lines.
    QDirIterator it(QStringLiteral("data/images"), QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        lines << QStringLiteral("picture %1 %2")
                     .arg(path, QString::fromLatin1(QCryptographicHash::hash(
                                                        file.readAll(), QCryptographicHash::Sha256)
                                                        .toHex()));
    }
    // QDirIterator promises no order, so the lines are sorted to be comparable.
    lines.sort();
    return lines;
}

inline QStringList dump_store(sql::Connection& conn) {
    QStringList lines;
    QStringList tables;
    sql::Statement names(conn, "SELECT name FROM sqlite_master WHERE type = 'table' "
                               "AND name NOT LIKE 'sqlite_%' ORDER BY name");
    while (names.executeStep())
        tables << QString::fromStdString(names.getColumn(0).getString());
    for (const QString& table : tables)
        lines << dump_query(conn, QStringLiteral("row ") + table,
                            QStringLiteral("SELECT * FROM \"%1\" ORDER BY rowid").arg(table));
    // Covers that share a display_order are ordered by id, so ties do not make the dump vary.
    lines << dump_query(conn, QStringLiteral("cover order"),
                        QStringLiteral("SELECT id FROM covers ORDER BY display_order, id"));
    lines << dump_query(conn, QStringLiteral("header order"),
                        QStringLiteral("SELECT id, name, is_visible, show_in_stats, "
                                       "use_in_filter FROM table_headers "
                                       "ORDER BY display_order, id"));
    lines << dump_pictures();
    return lines;
}
