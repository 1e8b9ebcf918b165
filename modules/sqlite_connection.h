#pragma once
// A thin layer over SQLite's C interface: one connection, prepared statements and their
// columns. Every failure is thrown as StoreError with SQLite's own message. A closed
// connection stays a valid object: anything asked of it afterwards fails with a clear error
// instead of touching freed memory.

#include "modules/store_error.h"

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace sql {

enum OpenFlags : int {
    OPEN_READONLY = SQLITE_OPEN_READONLY,
    OPEN_READWRITE = SQLITE_OPEN_READWRITE,
    OPEN_CREATE = SQLITE_OPEN_CREATE,
};

// One value copied out of a result, for one-shot queries.
class Value {
public:
    Value() = default;
    explicit Value(sqlite3_stmt* statement, int index);

    bool isNull() const { return m_type == SQLITE_NULL; }
    int64_t getInt64() const { return m_integer; }
    int getInt() const { return static_cast<int>(m_integer); }
    double getDouble() const { return m_real; }
    const std::string& getString() const { return m_text; }

private:
    int m_type = SQLITE_NULL;
    int64_t m_integer = 0;
    double m_real = 0.0;
    std::string m_text;
};

// What the content of a database depends on: the rows this connection changed, the commits of
// other connections and the schema. Equal stamps mean the content has not changed.
struct ChangeStamp {
    int64_t own_changes = -1;
    unsigned data_version = 0;
    int64_t schema_version = -1;
    bool operator==(const ChangeStamp&) const = default;
};

class Connection {
public:
    // Opens the file with the given OpenFlags; fails with StoreError.
    Connection(const std::string& path, int flags);
    // Closes a connection that is still open, quietly.
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool is_open() const noexcept { return m_handle != nullptr; }
    // Closes the connection and checks SQLite's answer: a failed close throws StoreError and
    // leaves the connection open. Closing a closed connection does nothing.
    void close();

    // The open handle; fails with StoreError once the connection is closed.
    sqlite3* getHandle() const;

    // Runs one or more statements without results; returns the changes of the last one.
    int exec(const std::string& sql);
    // As exec, but returns SQLite's result code instead of throwing.
    int tryExec(const std::string& sql) noexcept;
    // The first column of the first row of a query (null when there is no row).
    Value execAndGet(const std::string& sql);
    int64_t getLastInsertRowid() const;
    // Rows changed since the connection was opened.
    int getTotalChanges() const { return sqlite3_total_changes(getHandle()); }
    void setBusyTimeout(int milliseconds);

    ChangeStamp change_stamp();

    // A result of reading the database, kept until the content changes: the same key asked
    // again while nothing changed gives the kept result. Nothing is kept while a transaction is
    // open, as its changes may still be rolled back.
    template <typename T>
    std::shared_ptr<const T> remember(const std::string& key, const std::function<T()>& compute);

    // Whether a result is kept under the key and the content has not changed since.
    bool is_remembered(const std::string& key);
    // Keeps a result read after the stamp was taken, as remember would have kept it. Should
    // anything have changed meanwhile, the stamp no longer matches and it is read again.
    template <typename T>
    void keep(const std::string& key, const ChangeStamp& read_at, std::shared_ptr<const T> value);

    // How many statements this connection has prepared, for measuring.
    uint64_t prepared_statements() const noexcept { return m_prepared; }

    // Nesting depth of write_transaction (modules/database.h).
    int write_depth = 0;

private:
    friend class Statement;

    struct Remembered {
        ChangeStamp stamp;
        std::shared_ptr<const void> value;
    };

    sqlite3* m_handle = nullptr;
    uint64_t m_prepared = 0;
    std::map<std::string, Remembered> m_remembered;
};

// A column of the current result row; read it before the statement steps on.
class Column {
public:
    Column(sqlite3_stmt* statement, int index) : m_statement(statement), m_index(index) {}

    bool isNull() const { return sqlite3_column_type(m_statement, m_index) == SQLITE_NULL; }
    int64_t getInt64() const { return sqlite3_column_int64(m_statement, m_index); }
    int getInt() const { return sqlite3_column_int(m_statement, m_index); }
    double getDouble() const { return sqlite3_column_double(m_statement, m_index); }
    std::string getString() const;
    // The UTF-8 bytes without a copy, valid until the statement steps on.
    const char* text() const;
    int bytes() const { return sqlite3_column_bytes(m_statement, m_index); }

private:
    sqlite3_stmt* m_statement;
    int m_index;
};

class Statement {
public:
    Statement(Connection& connection, const std::string& sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void bind(int index, int value);
    void bind(int index, long value);
    void bind(int index, long long value);
    void bind(int index, double value);
    void bind(int index, const std::string& value);
    void bind(int index, const char* value);
    void bind(int index); // null

    // Steps once: true with a row to read, false when done.
    bool executeStep();
    // Runs to the end; returns the number of rows changed.
    int exec();
    // Makes the statement ready to run again; bindings stay.
    void reset();

    Column getColumn(int index) const { return Column(m_statement, index); }
    Value getValue(int index) const { return Value(m_statement, index); }
    int getColumnCount() const { return sqlite3_column_count(m_statement); }

private:
    void check_bind(int result);
    [[noreturn]] void fail(int result);

    Connection& m_connection;
    sqlite3_stmt* m_statement = nullptr;
};

template <typename T>
std::shared_ptr<const T> Connection::remember(const std::string& key,
                                              const std::function<T()>& compute) {
    if (sqlite3_get_autocommit(getHandle()) == 0)
        return std::make_shared<const T>(compute());
    const ChangeStamp stamp = change_stamp();
    const auto found = m_remembered.find(key);
    if (found != m_remembered.end() && found->second.stamp == stamp)
        return std::static_pointer_cast<const T>(found->second.value);
    auto value = std::make_shared<const T>(compute());
    m_remembered[key] = Remembered{stamp, value};
    return value;
}

template <typename T>
void Connection::keep(const std::string& key, const ChangeStamp& read_at,
                      std::shared_ptr<const T> value) {
    if (sqlite3_get_autocommit(getHandle()) != 0)
        m_remembered[key] = Remembered{read_at, std::move(value)};
}

} // namespace sql
