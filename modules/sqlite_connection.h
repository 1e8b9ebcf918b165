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
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class ChangeRecording;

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

// What the content of some tables depends on: the row changes this connection made to each
// (as SQLite's update hook reports them), the row changes it made that the hook does not report
// (a table emptied at once), the commits of other connections and the schema. Equal stamps
// mean the tables hold what they held.
struct TablesStamp {
    std::vector<uint64_t> table_changes;
    int64_t unreported = 0;
    unsigned data_version = 0;
    int64_t schema_version = -1;
    bool operator==(const TablesStamp&) const = default;
};

class Statement;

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

    // A transaction of changes is open: what is read may still be rolled back. A read held
    // open (see VersionsHeld) is none, as every write ends it first.
    bool in_transaction() const;

    TablesStamp tables_stamp(const std::vector<std::string>& tables);
    // While one is alive, the connection reads in one read transaction, and stamps reuse the
    // versions the first of them read until this connection commits: the window reads and
    // stamps the same tables a dozen times while it follows one command, and taking and
    // leaving the file's read lock for every statement, and reading the versions, were much of
    // that work. Another program's commit waits for the hold to end and shows in the first
    // stamp after it. A write (write_transaction) ends the read first, as it could not take
    // the write lock from within it while another program waits to commit, and holds it again
    // once written: a hold may span a command and all that follows it.
    class VersionsHeld {
    public:
        explicit VersionsHeld(Connection& connection);
        ~VersionsHeld();
        VersionsHeld(const VersionsHeld&) = delete;
        VersionsHeld& operator=(const VersionsHeld&) = delete;

    private:
        Connection& m_connection;
    };
    // How many row changes of the table this connection made (a stamp's count).
    uint64_t change_count(const std::string& table) const;
    // The rowids of the table's rows this connection changed since its change count was
    // `since`, each once; nothing when they are no longer all known.
    std::optional<std::vector<int64_t>> changed_rowids(const std::string& table,
                                                       uint64_t since) const;

    // A result read from the database and the stamp of the tables it was read from.
    struct Kept {
        TablesStamp stamp;
        std::shared_ptr<const void> value;
    };
    // What was kept under the key, or nothing.
    const Kept* kept(const std::string& key) const;
    // Keeps a result read after its stamp was taken; should anything have changed meanwhile,
    // the stamp no longer matches. Nothing is kept while a transaction is open, as its changes
    // may still be rolled back.
    void keep(const std::string& key, TablesStamp read_at, std::shared_ptr<const void> value);
    // Keeps nothing under the key any more.
    void forget(const std::string& key) { m_kept.erase(key); }
    // The first column of the query's only row, a count of the table's rows: kept until the
    // table changes, and counted again only then.
    int64_t kept_count(const std::string& table, const std::string& sql);

    // Ends the read held open by VersionsHeld, if any, for a write; once written, the read is
    // held again while a VersionsHeld is alive.
    void end_held_read() noexcept;
    void resume_held_read() noexcept {
        if (m_versions_held > 0)
            begin_held_read();
    }

    // How many statements this connection has prepared, for measuring.
    uint64_t prepared_statements() const noexcept { return m_prepared; }

    // Nesting depth of write_transaction (modules/database.h).
    int write_depth = 0;
    // The recording of changes running on this connection, if any (modules/store_changes.h).
    ChangeRecording* recording = nullptr;
    // Set once the file has been copied before a layout conversion (modules/database.h), so
    // that the later conversions of the same opening copy nothing more.
    bool conversion_backup_made = false;

private:
    friend class Statement;

    // The row changes of one table: how many, and the rowids of the latest of them.
    struct TableChanges {
        uint64_t count = 0;
        uint64_t first_logged = 0; // the change count at which `rowids` begins
        std::vector<int64_t> rowids;
    };

    static void on_row_change(void* self, int operation, const char* database, const char* table,
                              sqlite3_int64 rowid);
    static int on_commit(void* self);

    sqlite3* m_handle = nullptr;
    uint64_t m_prepared = 0;
    std::map<std::string, TableChanges, std::less<>> m_changes;
    uint64_t m_reported_changes = 0;
    std::map<std::string, Kept> m_kept;
    // The query of the versions in every stamp, prepared once: stamps are taken many times per
    // command. Finalized before the connection closes.
    std::unique_ptr<Statement> m_versions;
    // The versions read while held (see VersionsHeld), and this connection's commits then.
    struct HeldVersions {
        uint64_t commits = 0;
        unsigned data_version = 0;
        int64_t schema_version = -1;
    };
    int m_versions_held = 0;
    std::optional<HeldVersions> m_held;
    // The read transaction VersionsHeld opened is open.
    bool m_read_held = false;
    void begin_held_read() noexcept;
    uint64_t m_commits = 0;
    // Statements done with, by their text, for the next statement of the same text: the same
    // few queries run many times per command, and preparing them costs more than running them.
    std::unordered_map<std::string, std::vector<sqlite3_stmt*>> m_idle;
    size_t m_idle_count = 0;
    sqlite3_stmt* take_idle(const std::string& sql);
    void give_back(const std::string& sql, sqlite3_stmt* statement);
    void finalize_idle();
};

// A column of the current result row; read it before the statement steps on.
class Column {
public:
    Column(sqlite3_stmt* statement, int index) : m_statement(statement), m_index(index) {}

    bool isNull() const { return sqlite3_column_type(m_statement, m_index) == SQLITE_NULL; }
    bool isInteger() const { return sqlite3_column_type(m_statement, m_index) == SQLITE_INTEGER; }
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
    // The prepared statement, for binding values SQLite handed out (sqlite3_bind_value).
    sqlite3_stmt* handle() const { return m_statement; }

private:
    void check_bind(int result);
    [[noreturn]] void fail(int result);

    Connection& m_connection;
    std::string m_sql;
    sqlite3_stmt* m_statement = nullptr;
};

} // namespace sql
