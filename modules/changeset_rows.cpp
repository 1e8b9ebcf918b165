// Writing a recorded changeset back with the connection's own statements (see the header).

// sqlite3.h declares the session extension only with these set (see store_changes.cpp).
#ifndef SQLITE_ENABLE_SESSION
#define SQLITE_ENABLE_SESSION
#endif
#ifndef SQLITE_ENABLE_PREUPDATE_HOOK
#define SQLITE_ENABLE_PREUPDATE_HOOK
#endif

#include "modules/changeset_rows.h"

#include "modules/store_changes.h"
#include "modules/store_layout.h"

#include <sqlite3.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

[[noreturn]] void refuse() {
    throw StepRefused(StepRefused::Reason::RowsDiffer,
                      "the rows are no longer as the change left them");
}

void check(sql::Connection& conn, int result) {
    if (result != SQLITE_OK)
        throw StoreError(sqlite3_errmsg(conn.getHandle()), result & 0xff, result);
}

using Iterator = std::unique_ptr<sqlite3_changeset_iter, int (*)(sqlite3_changeset_iter*)>;

Iterator start(sql::Connection& conn, const QByteArray& changeset) {
    sqlite3_changeset_iter* it = nullptr;
    check(conn, sqlite3changeset_start(&it, static_cast<int>(changeset.size()),
                                       const_cast<char*>(changeset.constData())));
    return Iterator(it, sqlite3changeset_finalize);
}

// One change's statement: its text and the values bound in order.
struct RowStatement {
    std::string sql;
    std::vector<sqlite3_value*> values;
};

class RowWriter {
public:
    explicit RowWriter(sql::Connection& conn) : m_conn(conn) {}

    // Makes the change the iterator stands on. False when a constraint held it up: it may pass
    // once the other changes are made (a row to insert whose key is taken never does).
    bool write(sqlite3_changeset_iter* it) {
        const char* table = nullptr;
        int count = 0;
        int op = 0;
        check(m_conn, sqlite3changeset_op(it, &table, &count, &op, nullptr));
        unsigned char* primary_key = nullptr;
        check(m_conn, sqlite3changeset_pk(it, &primary_key, nullptr));
        const std::vector<QString>& names = columns(table, count);
        const RowStatement row = op == SQLITE_INSERT   ? insert(it, table, names)
                                 : op == SQLITE_DELETE ? remove(it, table, names)
                                                       : update(it, table, names, primary_key);
        sql::Statement statement(m_conn, row.sql);
        for (size_t i = 0; i < row.values.size(); ++i)
            check(m_conn,
                  sqlite3_bind_value(statement.handle(), static_cast<int>(i) + 1, row.values[i]));
        try {
            if (statement.exec() == 0)
                refuse(); // no row with that key, or not with those values
        } catch (const StoreError& error) {
            if (error.getErrorCode() != SQLITE_CONSTRAINT)
                throw;
            return false;
        }
        return true;
    }

private:
    sql::Connection& m_conn;
    std::map<std::string, std::vector<QString>> m_columns;

    // The table's columns, which must be those the change was recorded with.
    const std::vector<QString>& columns(const char* table, int count) {
        auto found = m_columns.find(table);
        if (found == m_columns.end())
            found = m_columns.emplace(table, table_columns(m_conn, QString::fromUtf8(table))).first;
        if (static_cast<int>(found->second.size()) != count)
            refuse();
        return found->second;
    }

    static RowStatement insert(sqlite3_changeset_iter* it, const char* table,
                               const std::vector<QString>& names) {
        RowStatement row;
        std::string columns;
        std::string places;
        for (size_t i = 0; i < names.size(); ++i) {
            sqlite3_value* value = nullptr;
            sqlite3changeset_new(it, static_cast<int>(i), &value);
            columns += (i == 0 ? "" : ", ") + quoted_identifier(names[i]);
            places += i == 0 ? "?" : ", ?";
            row.values.push_back(value);
        }
        row.sql = "INSERT INTO " + quoted_identifier(QString::fromUtf8(table)) + " (" + columns +
                  ") VALUES (" + places + ")";
        return row;
    }

    // Every old value must match, as for SQLite's apply of a changeset.
    static RowStatement remove(sqlite3_changeset_iter* it, const char* table,
                               const std::vector<QString>& names) {
        RowStatement row;
        std::string match;
        for (size_t i = 0; i < names.size(); ++i) {
            sqlite3_value* value = nullptr;
            sqlite3changeset_old(it, static_cast<int>(i), &value);
            match += (i == 0 ? "" : " AND ") + quoted_identifier(names[i]) + " IS ?";
            row.values.push_back(value);
        }
        row.sql = "DELETE FROM " + quoted_identifier(QString::fromUtf8(table)) + " WHERE " + match;
        return row;
    }

    // The columns the change sets, on the row with the key that still holds their old values.
    static RowStatement update(sqlite3_changeset_iter* it, const char* table,
                               const std::vector<QString>& names,
                               const unsigned char* primary_key) {
        RowStatement row;
        std::string set;
        std::string match;
        std::vector<sqlite3_value*> old_values;
        for (size_t i = 0; i < names.size(); ++i) {
            sqlite3_value* now = nullptr;
            sqlite3_value* before = nullptr;
            sqlite3changeset_new(it, static_cast<int>(i), &now);
            sqlite3changeset_old(it, static_cast<int>(i), &before);
            if (now != nullptr) {
                set += (set.empty() ? "" : ", ") + quoted_identifier(names[i]) + " = ?";
                row.values.push_back(now);
            }
            if (before != nullptr && (now != nullptr || primary_key[i])) {
                match += (match.empty() ? "" : " AND ") + quoted_identifier(names[i]) + " IS ?";
                old_values.push_back(before);
            }
        }
        row.values.insert(row.values.end(), old_values.begin(), old_values.end());
        row.sql = "UPDATE " + quoted_identifier(QString::fromUtf8(table)) + " SET " + set +
                  " WHERE " + match;
        return row;
    }
};

} // namespace

void apply_changeset_rows(sql::Connection& conn, const QByteArray& changeset) {
    if (changeset.isEmpty())
        return;
    RowWriter writer(conn);
    // The changes held up by a constraint, by their place in the changeset: tried again while
    // each round makes at least one of them.
    std::vector<size_t> waiting;
    {
        const Iterator it = start(conn, changeset);
        for (size_t place = 0; sqlite3changeset_next(it.get()) == SQLITE_ROW; ++place)
            if (!writer.write(it.get()))
                waiting.push_back(place);
    }
    while (!waiting.empty()) {
        std::vector<size_t> still;
        const Iterator it = start(conn, changeset);
        size_t next = 0;
        for (size_t place = 0;
             next < waiting.size() && sqlite3changeset_next(it.get()) == SQLITE_ROW; ++place) {
            if (place != waiting[next])
                continue;
            ++next;
            if (!writer.write(it.get()))
                still.push_back(place);
        }
        if (still.size() == waiting.size())
            refuse();
        waiting = std::move(still);
    }
}
