// The thin C++ layer over SQLite: the connection, statements, columns and the change stamps.

#include "modules/sqlite_connection.h"

#include <algorithm>
#include <string_view>

namespace sql {

namespace {

// Must run before any other call on the handle, since SQLite keeps the code and message of the
// latest failure only. Without a handle the text comes from the result code alone.
[[noreturn]] void fail_on(sqlite3* handle, int result) {
    const int extended = handle ? sqlite3_extended_errcode(handle) : result;
    const char* message = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(result);
    // The low byte is the primary code: SQLITE_CONSTRAINT_UNIQUE, 2067, gives 19,
    // SQLITE_CONSTRAINT.
    throw StoreError(message, result & 0xff, extended);
}

} // namespace

// Reads the column in each form while the row is current, so the value can be used after the
// statement has moved on. SQLite defines the column type only before a conversion, and reading as
// text may convert.
Value::Value(sqlite3_stmt* statement, int index)
    : m_type(sqlite3_column_type(statement, index)),
      m_integer(sqlite3_column_int64(statement, index)),
      m_real(sqlite3_column_double(statement, index)),
      m_text(Column(statement, index).getString()) {}

Connection::Connection(const std::string& path, int flags) {
    // One thread uses a connection: SQLite need not lock around every call.
    const int result =
        sqlite3_open_v2(path.c_str(), &m_handle, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    // A failed open usually still yields a handle, which has to be closed. The destructor does not
    // run for a constructor that throws, so it is done here.
    if (result != SQLITE_OK) {
        // Built before the close, because the message belongs to the handle.
        const StoreError error(m_handle ? sqlite3_errmsg(m_handle) : sqlite3_errstr(result),
                               result & 0xff,
                               m_handle ? sqlite3_extended_errcode(m_handle) : result);
        sqlite3_close(m_handle);
        m_handle = nullptr;
        throw error;
    }
    // From here on result codes carry the extended part, which is why errors mask with 0xff to get
    // the primary one.
    sqlite3_extended_result_codes(m_handle, 1);
    // Both hooks keep the address of this object, so it must stay in place as long as the handle
    // is open.
    sqlite3_update_hook(m_handle, &Connection::on_row_change, this);
    sqlite3_commit_hook(m_handle, &Connection::on_commit, this);
}

Connection::~Connection() {
    // Destroying this statement gives it back to the idle ones, so it must go before they are
    // finalized.
    m_versions.reset();
    finalize_idle();
    // Unlike sqlite3_close, the v2 call accepts statements that are still alive and frees the
    // connection after the last of them.
    if (m_handle)
        sqlite3_close_v2(m_handle);
}

void Connection::close() {
    if (!m_handle)
        return;
    m_versions.reset();
    finalize_idle();
    // Fails with SQLITE_BUSY while a statement is still alive; the handle then stays open and
    // usable.
    const int result = sqlite3_close(m_handle);
    if (result != SQLITE_OK)
        fail_on(m_handle, result);
    m_handle = nullptr;
}

sqlite3* Connection::getHandle() const {
    if (!m_handle)
        throw StoreError("the database connection is closed", SQLITE_MISUSE, SQLITE_MISUSE);
    return m_handle;
}

int Connection::exec(const std::string& sql) {
    sqlite3* handle = getHandle();
    const int result = sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, nullptr);
    if (result != SQLITE_OK)
        fail_on(handle, result);
    // The count is that of the latest INSERT, UPDATE or DELETE; other statements, such as CREATE
    // TABLE, leave the earlier number standing.
    return sqlite3_changes(handle);
}

// For callers that must not throw: the failure comes back as SQLite's code, SQLITE_MISUSE when
// closed.
int Connection::tryExec(const std::string& sql) noexcept {
    if (!m_handle)
        return SQLITE_MISUSE;
    return sqlite3_exec(m_handle, sql.c_str(), nullptr, nullptr, nullptr);
}

Value Connection::execAndGet(const std::string& sql) {
    Statement query(*this, sql);
    // No row gives a default Value, not an error.
    if (!query.executeStep())
        return Value();
    return query.getValue(0);
}

int64_t Connection::getLastInsertRowid() const {
    return sqlite3_last_insert_rowid(getHandle());
}

void Connection::on_row_change(void* self, int, const char* database, const char* table,
                               sqlite3_int64 rowid) {
    // Only bookkeeping here: SQLite is in the middle of a statement.
    constexpr size_t kLoggedRowids = 65536;
    auto& connection = *static_cast<Connection*>(self);
    // Changes in temporary or attached databases are not counted here, so they show up in
    // tables_stamp as unreported ones.
    if (std::string_view(database) != "main")
        return;
    ++connection.m_reported_changes;
    auto found = connection.m_changes.find(std::string_view(table));
    if (found == connection.m_changes.end())
        found = connection.m_changes.emplace(table, TableChanges{}).first;
    TableChanges& changes = found->second;
    // Keeps the log bounded. The rule is count = first_logged + rowids.size(): after 65536 changes
    // the log is emptied and first_logged becomes 65536, so older changes can no longer be listed,
    // though they stay counted.
    if (changes.rowids.size() == kLoggedRowids) {
        changes.rowids.clear();
        changes.first_logged = changes.count;
    }
    changes.rowids.push_back(rowid);
    ++changes.count;
}

int Connection::on_commit(void* self) {
    ++static_cast<Connection*>(self)->m_commits;
    return 0; // the commit goes ahead
}

// The read opened for VersionsHeld does not count as a transaction as long as it only reads, so
// counts can still be kept under it.
bool Connection::in_transaction() const {
    sqlite3* handle = getHandle();
    if (sqlite3_get_autocommit(handle) != 0)
        return false;
    // A write not made through write_transaction turns the held read into a write.
    return !m_read_held || sqlite3_txn_state(handle, "main") == SQLITE_TXN_WRITE;
}

Connection::VersionsHeld::VersionsHeld(Connection& connection) : m_connection(connection) {
    // Holders may nest: only the first opens the read, and only the last to go ends it.
    if (m_connection.m_versions_held++ == 0)
        m_connection.begin_held_read();
}

Connection::VersionsHeld::~VersionsHeld() {
    if (--m_connection.m_versions_held == 0) {
        // Once the read ends, other connections' commits become visible, so the held versions are
        // dropped with it.
        m_connection.m_held.reset();
        m_connection.end_held_read();
    }
}

// A deferred transaction takes the read lock with its first statement and keeps it to its end.
// Only opened where no transaction is: a write's statements are its own.
void Connection::begin_held_read() noexcept {
    // If BEGIN fails or a transaction is already open, m_read_held stays false and end_held_read
    // leaves everything alone.
    if (m_handle && sqlite3_get_autocommit(m_handle) != 0)
        m_read_held = sqlite3_exec(m_handle, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
}

// A read ends with its commit; one that a stray write made a write and that cannot commit is
// rolled back rather than left open (the program writes through write_transaction only).
void Connection::end_held_read() noexcept {
    if (!m_read_held)
        return;
    m_read_held = false;
    // Autocommit being on means the transaction has already ended some other way, and a COMMIT
    // would only fail.
    if (m_handle && sqlite3_get_autocommit(m_handle) == 0 &&
        sqlite3_exec(m_handle, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        sqlite3_exec(m_handle, "ROLLBACK", nullptr, nullptr, nullptr);
}

// Two equal stamps mean that the tables have not changed in between, by this connection or
// another. The parts are this connection's own changes per table, changes the hook did not report,
// and SQLite's data and schema versions.
TablesStamp Connection::tables_stamp(const std::vector<std::string>& tables) {
    sqlite3* handle = getHandle();
    TablesStamp stamp;
    for (const std::string& table : tables)
        stamp.table_changes.push_back(change_count(table));
    // SQLite counts rows that the hook does not see, as when a DELETE without WHERE empties a
    // table at once. With 12 changes in total and 10 reported this is 2. The table is unknown, so
    // the number goes into the stamp of any tables.
    stamp.unreported = sqlite3_total_changes64(handle) - static_cast<int64_t>(m_reported_changes);
    // The versions read earlier are used again, saving the query, until a commit by this
    // connection raises m_commits.
    if (m_versions_held > 0 && m_held && m_held->commits == m_commits && !in_transaction()) {
        stamp.data_version = m_held->data_version;
        stamp.schema_version = m_held->schema_version;
        return stamp;
    }
    // PRAGMA data_version changes with other connections' commits only (the file control of
    // that name changes with this connection's own commits too).
    if (!m_versions)
        m_versions = std::make_unique<Statement>(
            *this, "SELECT (SELECT data_version FROM pragma_data_version()), "
                   "(SELECT schema_version FROM pragma_schema_version())");
    Statement& versions = *m_versions;
    versions.executeStep();
    stamp.data_version = static_cast<unsigned>(versions.getColumn(0).getInt64());
    stamp.schema_version = versions.getColumn(1).getInt64();
    // Without the reset the finished query could keep its read lock and its row.
    versions.reset();
    // Within a transaction the schema may change without a commit: nothing is held then.
    if (m_versions_held > 0 && !in_transaction())
        m_held = HeldVersions{m_commits, stamp.data_version, stamp.schema_version};
    return stamp;
}

// `sql` must count rows of `table` alone: a change in any other table does not alter the stamp,
// and the old count would be returned.
int64_t Connection::kept_count(const std::string& table, const std::string& sql) {
    // Inside a transaction the count may include rows that are rolled back later, so it is read
    // afresh and not kept.
    if (in_transaction())
        return execAndGet(sql).getInt64();
    // The prefix sets counts apart from other values in m_kept, which the cast to int64_t below
    // relies on.
    const std::string key = "count: " + sql;
    // Taken before counting: if another connection commits in between, the stamp is older than the
    // count and the next call counts again, rather than trusting a stale number.
    const TablesStamp now = tables_stamp({table});
    if (const Kept* found = kept(key); found && found->stamp == now)
        return *std::static_pointer_cast<const int64_t>(found->value);
    const int64_t count = execAndGet(sql).getInt64();
    keep(key, now, std::make_shared<const int64_t>(count));
    return count;
}

// The number only grows, since a rollback does not take changes back out. A table without a
// reported change has 0.
uint64_t Connection::change_count(const std::string& table) const {
    const auto found = m_changes.find(table);
    return found == m_changes.end() ? 0 : found->second.count;
}

// `since` is an earlier change_count of the same table. The result is each rowid touched after it,
// sorted and once only; nullopt means that the log cannot tell.
std::optional<std::vector<int64_t>> Connection::changed_rowids(const std::string& table,
                                                               uint64_t since) const {
    const auto found = m_changes.find(table);
    if (found == m_changes.end())
        return since == 0 ? std::optional(std::vector<int64_t>()) : std::nullopt;
    const TableChanges& changes = found->second;
    // Below first_logged the entries are gone; above count the number cannot have come from this
    // connection's table.
    if (since < changes.first_logged || since > changes.count)
        return std::nullopt;
    // With first_logged 65536 and since 65540, the first 4 entries are skipped.
    std::vector<int64_t> rowids(changes.rowids.begin() +
                                    static_cast<std::ptrdiff_t>(since - changes.first_logged),
                                changes.rowids.end());
    std::sort(rowids.begin(), rowids.end());
    rowids.erase(std::unique(rowids.begin(), rowids.end()), rowids.end());
    return rowids;
}

// The stamp is not checked here: the caller compares it with a current one, as kept_count does.
const Connection::Kept* Connection::kept(const std::string& key) const {
    const auto found = m_kept.find(key);
    return found == m_kept.end() ? nullptr : &found->second;
}

void Connection::keep(const std::string& key, TablesStamp read_at,
                      std::shared_ptr<const void> value) {
    // Within a transaction the value is silently not kept, since it may rest on changes that never
    // get committed.
    if (!in_transaction())
        m_kept[key] = Kept{std::move(read_at), std::move(value)};
}

void Connection::setBusyTimeout(int milliseconds) {
    sqlite3* handle = getHandle();
    const int result = sqlite3_busy_timeout(handle, milliseconds);
    if (result != SQLITE_OK)
        fail_on(handle, result);
}

std::string Column::getString() const {
    // The text is fetched before its length, because converting a value to text can change the
    // length. SQL NULL has no text and becomes an empty string.
    const char* bytes = text();
    return bytes ? std::string(bytes, static_cast<size_t>(this->bytes())) : std::string();
}

// The memory is SQLite's and lasts only until the next step, reset or conversion of this column.
const char* Column::text() const {
    return reinterpret_cast<const char*>(sqlite3_column_text(m_statement, m_index));
}

// The statement leaves the pool while in use, so two Statement objects with the same text never
// share one.
sqlite3_stmt* Connection::take_idle(const std::string& sql) {
    const auto found = m_idle.find(sql);
    if (found == m_idle.end() || found->second.empty())
        return nullptr;
    sqlite3_stmt* statement = found->second.back();
    found->second.pop_back();
    --m_idle_count;
    return statement;
}

// Reset, so that it holds no lock and no row, and without its bindings.
void Connection::give_back(const std::string& sql, sqlite3_stmt* statement) {
    constexpr size_t kMostIdle = 256;
    constexpr size_t kMostIdleOfOneText = 4;
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    // This and push_back may run out of memory; the statement is then still whole, and ~Statement
    // finalizes it.
    std::vector<sqlite3_stmt*>& idle = m_idle[sql];
    // A fifth idle statement of one text, or one beyond 256 in all, is finalized instead of kept.
    if (m_idle_count >= kMostIdle || idle.size() >= kMostIdleOfOneText) {
        sqlite3_finalize(statement);
        return;
    }
    idle.push_back(statement);
    ++m_idle_count;
}

void Connection::finalize_idle() {
    for (auto& [sql, statements] : m_idle)
        for (sqlite3_stmt* statement : statements)
            sqlite3_finalize(statement);
    m_idle.clear();
    m_idle_count = 0;
}

Statement::Statement(Connection& connection, const std::string& sql)
    : m_connection(connection), m_sql(sql) {
    // Asked for first, so a closed connection throws before the pool is touched.
    sqlite3* handle = connection.getHandle();
    m_statement = connection.take_idle(sql);
    if (m_statement)
        return;
    // The length includes the closing zero, which spares SQLite a copy of the text.
    const int result = sqlite3_prepare_v2(handle, sql.c_str(), static_cast<int>(sql.size()) + 1,
                                          &m_statement, nullptr);
    if (result != SQLITE_OK)
        fail_on(handle, result);
    // Counts only statements really compiled, not those taken from the pool.
    ++connection.m_prepared;
}

Statement::~Statement() {
    try {
        if (m_statement && m_connection.m_handle) {
            m_connection.give_back(m_sql, m_statement);
            return;
        }
    } catch (const std::bad_alloc&) {
        // no room to keep it: it goes
    }
    // Reached when the connection is closed or the pool had no room. Finalizing a null statement
    // does nothing.
    sqlite3_finalize(m_statement);
}

void Statement::fail(int result) {
    fail_on(m_connection.m_handle, result);
}

void Statement::check_bind(int result) {
    if (result != SQLITE_OK)
        fail(result);
}

// As in SQLite, the first parameter has index 1; a wrong index throws through check_bind.
void Statement::bind(int index, int value) {
    check_bind(sqlite3_bind_int(m_statement, index, value));
}

void Statement::bind(int index, long value) {
    check_bind(sqlite3_bind_int64(m_statement, index, static_cast<sqlite3_int64>(value)));
}

void Statement::bind(int index, long long value) {
    check_bind(sqlite3_bind_int64(m_statement, index, static_cast<sqlite3_int64>(value)));
}

void Statement::bind(int index, double value) {
    check_bind(sqlite3_bind_double(m_statement, index, value));
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's string may go before the statement
// runs. The explicit length keeps zero bytes inside the text.
void Statement::bind(int index, const std::string& value) {
    check_bind(sqlite3_bind_text(m_statement, index, value.data(), static_cast<int>(value.size()),
                                 SQLITE_TRANSIENT));
}

// Reads up to the closing zero; a null pointer binds NULL.
void Statement::bind(int index, const char* value) {
    check_bind(sqlite3_bind_text(m_statement, index, value, -1, SQLITE_TRANSIENT));
}

void Statement::bind(int index) {
    check_bind(sqlite3_bind_null(m_statement, index));
}

bool Statement::executeStep() {
    if (!m_connection.m_handle)
        m_connection.getHandle(); // throws: the connection was closed under this statement
    const int result = sqlite3_step(m_statement);
    if (result == SQLITE_ROW)
        return true;
    if (result == SQLITE_DONE)
        return false;
    // Read the message before the reset, which may replace it.
    const StoreError error(sqlite3_errmsg(m_connection.m_handle), result & 0xff,
                           sqlite3_extended_errcode(m_connection.m_handle));
    // Makes the statement ready to run again and lets go of its locks after the failure.
    sqlite3_reset(m_statement);
    throw error;
}

// Runs to the end and passes over any rows, since a statement takes full effect only when stepped
// until done.
int Statement::exec() {
    while (executeStep()) {
    }
    return sqlite3_changes(m_connection.m_handle);
}

// The bindings stay, so the same values can be run again. The result is ignored because it only
// repeats the failure of the last step.
void Statement::reset() {
    sqlite3_reset(m_statement);
}

} // namespace sql
