// The collection's database file: opening, converting the older covers layout, the one transaction
// helper, copies, and the covers and their order.

#include "modules/database.h"

#include "modules/diagnostics.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include "modules/sqlite_connection.h"
#include "modules/store_changes.h"
#include "modules/store_layout.h"

#include <sqlite3.h>

#include <algorithm>

// The same comparison as the cover order's (ascending values, nulls first, ties by id), with
// the values compared as stored, whatever their type.
std::optional<bool> Database::comes_before(int64_t first, int64_t second) const {
    sql::Statement compare(conn(),
                           "SELECT (a.display_order IS NULL AND b.display_order IS NOT NULL) "
                           "OR a.display_order < b.display_order "
                           "OR (a.display_order IS b.display_order AND a.id < b.id) "
                           "FROM covers AS a, covers AS b WHERE a.id = ?1 AND b.id = ?2");
    compare.bind(1, static_cast<long long>(first));
    compare.bind(2, static_cast<long long>(second));
    if (!compare.executeStep())
        return std::nullopt;
    return compare.getColumn(0).getInt64() != 0;
}

std::optional<int64_t> Database::order_value(int64_t cover_id) const {
    sql::Statement value(conn(), "SELECT display_order FROM covers WHERE id = ?");
    value.bind(1, static_cast<long long>(cover_id));
    if (!value.executeStep() || value.getColumn(0).isNull())
        return std::nullopt;
    return value.getColumn(0).getInt64();
}

namespace {

// Every cover's value becomes its position; only the values that change are written.
void write_positions(sql::Connection& db, const std::vector<OrderedCover>& order) {
    sql::Statement update(db, "UPDATE covers SET display_order = ? WHERE id = ?");
    for (size_t position = 0; position < order.size(); ++position) {
        if (order[position].value == static_cast<int64_t>(position))
            continue;
        update.bind(1, static_cast<int64_t>(position));
        update.bind(2, order[position].id);
        update.exec();
        update.reset();
    }
}

// The covers in cover order, with their values as stored.
std::vector<OrderedCover> read_order(sql::Connection& db) {
    std::vector<OrderedCover> order;
    sql::Statement query(db, "SELECT id, display_order FROM covers ORDER BY display_order, id");
    while (query.executeStep()) {
        const sql::Column value = query.getColumn(1);
        // A value that is no whole number (null, text, a fraction) is never a position.
        order.push_back({query.getColumn(0).getInt64(),
                         value.isInteger() ? std::optional(value.getInt64()) : std::nullopt});
    }
    return order;
}

// A renumbering that only wrote each value as it stood changed nothing to take back.
bool changes_values(const OrderMove& move) {
    return !move.renumbered->runs.empty() || move.renumbered->moved_value != move.to;
}

std::optional<QString> optional_text(const sql::Column& column) {
    if (column.isNull())
        return std::nullopt;
    return QString::fromStdString(column.getString());
}

void bind_optional_text(sql::Statement& statement, int index, const std::optional<QString>& text) {
    if (text)
        statement.bind(index, text->toStdString());
    else
        statement.bind(index); // null
}

// Makes the data folder; a plain file in its place, or a folder we cannot write, is refused
// before SQLite gets a chance to create or touch anything.
void ensure_data_folder() {
    const QString folder = QString::fromLatin1(Database::kDataDir);
    const QFileInfo info(folder);
    if (info.exists() && !info.isDir())
        throw StoreError("cannot create the data folder: '" + folder.toStdString() +
                         "' exists and is not a folder");
    if (!QDir().mkpath(folder))
        throw StoreError("cannot create the data folder '" + folder.toStdString() + "'");
    if (!QFileInfo(folder).isWritable())
        throw StoreError("the data folder '" + folder.toStdString() + "' is not writable");
}

// Makes the AUTOINCREMENT counter of covers at least last_used_id.
void raise_covers_sequence(sql::Connection& conn, int64_t last_used_id) {
    sql::Statement raise(conn, "UPDATE sqlite_sequence SET seq = MAX(seq, ?) "
                               "WHERE name = 'covers'");
    raise.bind(1, last_used_id);
    if (raise.exec() > 0 || last_used_id == 0)
        return;
    sql::Statement insert(conn, "INSERT INTO sqlite_sequence (name, seq) VALUES ('covers', ?)");
    insert.bind(1, last_used_id);
    insert.exec();
}

void rollback_quietly(sql::Connection& conn) {
    if (conn.is_open() && sqlite3_get_autocommit(conn.getHandle()) == 0)
        conn.tryExec("ROLLBACK");
}

} // namespace

void write_transaction(sql::Connection& conn, const std::function<void()>& work) {
    if (conn.write_depth > 0) {
        // The outer write commits or rolls back everything, this part included.
        ++conn.write_depth;
        try {
            work();
        } catch (...) {
            --conn.write_depth;
            throw;
        }
        --conn.write_depth;
        return;
    }
    // Autocommit off means a transaction is open already: the caller's pending statements,
    // which this write takes into its own commit. A write takes the file's write lock at once:
    // a deferred one that read first could not wait for another process's writer and would
    // fail at once with "database is locked". So a read held open ends first.
    conn.end_held_read();
    if (sqlite3_get_autocommit(conn.getHandle()) != 0)
        conn.exec("BEGIN IMMEDIATE");
    conn.write_depth = 1;
    try {
        work();
        conn.write_depth = 0;
        conn.exec("COMMIT");
    } catch (...) {
        conn.write_depth = 0;
        rollback_quietly(conn);
        conn.resume_held_read();
        throw;
    }
    conn.resume_held_read();
}

namespace {

// Where the copy goes: beside the file, named after the current time; a later copy within the
// same second gets a number of its own.
QString backup_path_for(const QString& database_file) {
    const QString base = database_file + QStringLiteral(".bak-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString candidate = base;
    for (int n = 2; QFileInfo::exists(candidate); ++n)
        candidate = base + QStringLiteral("-%1").arg(n);
    return candidate;
}

// The path as a user finds it from the working directory.
QString shown_path(const QString& path) {
    const QString relative = QDir::current().relativeFilePath(path);
    return relative.startsWith(QStringLiteral("..")) ? QDir::toNativeSeparators(path)
                                                     : QDir::toNativeSeparators(relative);
}

} // namespace

void copy_store(sql::Connection& conn, const QString& target) {
    try {
        sql::Statement copy(conn, "VACUUM INTO ?");
        copy.bind(1, target.toUtf8().toStdString());
        copy.exec();
    } catch (...) {
        QFile::remove(target); // a copy cut short (a full disk) is no copy
        throw;
    }
}

void back_up_before_conversion(sql::Connection& conn) {
    if (conn.conversion_backup_made)
        return;
    const char* file = sqlite3_db_filename(conn.getHandle(), "main");
    if (file == nullptr || *file == '\0')
        return; // an in-memory database has no file to keep
    const QString target = backup_path_for(QString::fromUtf8(file));
    copy_store(conn, target); // a copy cut short throws, and the conversion does not run
    conn.conversion_backup_made = true;
    print_line(QStringLiteral("変換の前にデータベースを保存しました: %1").arg(shown_path(target)));
}

void check_store_is_sound(sql::Connection& conn) {
    sql::Statement check(conn, "PRAGMA quick_check");
    QStringList findings;
    while (check.executeStep())
        findings << QString::fromStdString(check.getColumn(0).getString());
    if (findings == QStringList{QStringLiteral("ok")})
        return;
    throw StoreError(findings.join(QLatin1Char('\n')).toStdString(), SQLITE_CORRUPT,
                     SQLITE_CORRUPT);
}

Database::Database() {
    ensure_data_folder();
    const bool existed = QFileInfo::exists(QString::fromLatin1(kDatabasePath));
    m_conn =
        std::make_unique<sql::Connection>(kDatabasePath, sql::OPEN_READWRITE | sql::OPEN_CREATE);
    // Another Corvane in the same folder holds the lock only for the moment of its write.
    m_conn->setBusyTimeout(kBusyTimeoutMs);
    register_order_print(*m_conn);
    if (existed) {
        // A damaged file is left exactly as it is: nothing below may write to it.
        check_store_is_sound(*m_conn);
        migrate_database();
    }
    // Also for an existing file: one that lacks a table (a zero-length file, say) gets it here
    // instead of failing on every later read.
    create_tables();
}

void Database::close() {
    m_conn->close();
}

void Database::create_tables() {
    sql::Connection& db = conn();
    // Nothing to write on a store that has both tables: keep an opened file untouched.
    if (table_exists(db, "covers") && table_exists(db, "cover_states"))
        return;
    write_transaction(db, [&] {
        db.exec("CREATE TABLE IF NOT EXISTS covers ("
                "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                "image_path TEXT, "
                "display_order INTEGER DEFAULT 0)");
        db.exec("CREATE TABLE IF NOT EXISTS cover_states ("
                "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                "cover_id INTEGER, "
                "state_type TEXT NOT NULL, "
                "quantity INTEGER NOT NULL DEFAULT 0, "
                "FOREIGN KEY (cover_id) REFERENCES covers(id) ON DELETE CASCADE)");
    });
}

void Database::migrate_database() {
    sql::Connection& db = conn();
    try {
        // The copy comes before the first write of any conversion this opening will make, the
        // header table's and the 1.0.1 carry-over's included.
        const auto columns = table_columns(db, QStringLiteral("covers"));
        const bool old_covers =
            std::find(columns.begin(), columns.end(), QStringLiteral("name")) != columns.end();
        if (old_covers || header_table_needs_conversion(db) || has_version_1_0_1_layout(db))
            back_up_before_conversion(db);
        if (!old_covers)
            return;
        write_transaction(db, [&] { copy_covers_to_new_layout(); });
    } catch (const std::exception& error) {
        print_line(QStringLiteral("マイグレーション中にエラーが発生: %1")
                       .arg(QString::fromUtf8(error.what())));
        throw;
    }
}

void Database::copy_covers_to_new_layout() {
    sql::Connection& db = conn();
    if (!table_exists(db, "covers_backup"))
        db.exec("CREATE TABLE covers_backup AS SELECT * FROM covers");
    db.exec("CREATE TABLE covers_temp ("
            "id INTEGER PRIMARY KEY AUTOINCREMENT, "
            "image_path TEXT, "
            "display_order INTEGER DEFAULT 0)");
    db.exec("INSERT INTO covers_temp (id, image_path, display_order) "
            "SELECT id, image_path, display_order FROM covers");
    // Dropping the old table drops its AUTOINCREMENT counter too; carry it over so that the
    // ids of deleted covers are not given out again.
    const int64_t last_used_id =
        db.execAndGet("SELECT COALESCE(MAX(seq), 0) FROM sqlite_sequence WHERE name = 'covers'")
            .getInt64();
    db.exec("DROP TABLE covers");
    db.exec("ALTER TABLE covers_temp RENAME TO covers");
    raise_covers_sequence(db, last_used_id);
    db.exec("CREATE INDEX IF NOT EXISTS idx_covers_display_order ON covers(display_order)");
}

int64_t Database::add_cover(const Cover& cover, const std::vector<CoverState>& states) {
    sql::Connection& db = conn();
    int64_t new_id = 0;
    write_transaction(db, [&] {
        const int64_t next_order =
            db.execAndGet("SELECT COALESCE(MAX(display_order), -1) + 1 FROM covers").getInt64();
        sql::Statement insert(db, "INSERT INTO covers (image_path, display_order) VALUES (?, ?)");
        bind_optional_text(insert, 1, cover.image_path);
        insert.bind(2, next_order);
        insert.exec();
        new_id = db.getLastInsertRowid();
        insert_states(new_id, states);
    });
    return new_id;
}

void Database::insert_states(int64_t cover_id, const std::vector<CoverState>& states) {
    sql::Statement insert(
        conn(), "INSERT INTO cover_states (cover_id, state_type, quantity) VALUES (?, ?, ?)");
    for (const CoverState& state : states) {
        insert.bind(1, cover_id);
        insert.bind(2, state.state_type.toStdString());
        insert.bind(3, state.quantity);
        insert.exec();
        insert.reset();
    }
}

std::optional<Cover> Database::get_cover(int64_t cover_id) const {
    sql::Statement query(conn(), "SELECT id, image_path FROM covers WHERE id = ?");
    query.bind(1, cover_id);
    if (!query.executeStep())
        return std::nullopt;
    return Cover{query.getColumn(0).getInt64(), optional_text(query.getColumn(1))};
}

std::vector<Cover> Database::get_all_covers() const {
    sql::Statement query(conn(), "SELECT id, image_path FROM covers ORDER BY display_order, id");
    std::vector<Cover> covers;
    while (query.executeStep())
        covers.push_back(Cover{query.getColumn(0).getInt64(), optional_text(query.getColumn(1))});
    return covers;
}

std::vector<int64_t> Database::get_cover_order() const {
    sql::Statement query(conn(), "SELECT id FROM covers ORDER BY display_order, id");
    std::vector<int64_t> ids;
    while (query.executeStep())
        ids.push_back(query.getColumn(0).getInt64());
    return ids;
}

// The order is "display_order, id" with nulls first: the covers before one are those with a null
// order (when its own is not null), a smaller order, or the same order and a smaller id. One
// pass over the covers; the order value is compared as stored, whatever its type.
std::optional<int> Database::cover_position(int64_t cover_id) const {
    sql::Statement exists(conn(), "SELECT 1 FROM covers WHERE id = ?");
    exists.bind(1, static_cast<long long>(cover_id));
    if (!exists.executeStep())
        return std::nullopt;
    sql::Statement before(
        conn(), "SELECT COUNT(*) FROM covers AS other, "
                "(SELECT display_order AS own FROM covers WHERE id = ?1) "
                "WHERE (other.display_order IS NULL AND own IS NOT NULL) "
                "OR other.display_order < own OR (other.display_order IS own AND other.id < ?1)");
    before.bind(1, static_cast<long long>(cover_id));
    before.executeStep();
    return static_cast<int>(before.getColumn(0).getInt64());
}

// A move of its own, while a recording holds nothing else yet, is recorded as its description
// (a shift, or a renumbering told in runs) instead of its rows: recording the rows of a drop
// that renumbers a large collection costs many times the drop itself.
int64_t Database::update_display_order(int from_position, int to_position, OrderMove* done) {
    sql::Connection& db = conn();
    ChangeRecording* recording =
        !db.in_transaction() && db.recording && db.recording->holds_nothing() ? db.recording
                                                                              : nullptr;
    std::optional<ChangeRecording::Pause> paused;
    if (recording)
        paused.emplace(*recording);
    OrderMove move;
    move.from = from_position;
    write_transaction(db, [&] {
        const int64_t count = get_total_cover_count();
        if (from_position < 0 || from_position >= count)
            throw StoreError("cover position out of range: " + std::to_string(from_position));
        // Past the end is last.
        move.to = static_cast<int>(std::min<int64_t>(std::max(to_position, 0), count - 1));
        const auto shift = [&] {
            move.shifted = true;
            move.cover_id = move_between_positions(db, from_position, move.to);
        };
        if (from_position != to_position && order_values_known_positions(db))
            return shift();
        const std::vector<OrderedCover> before = read_order(db);
        if (static_cast<size_t>(from_position) >= before.size())
            throw StoreError("cover position out of range: " + std::to_string(from_position));
        if (from_position != to_position && are_positions(before))
            return shift();
        std::vector<OrderedCover> after = before;
        const OrderedCover moved = after[static_cast<size_t>(from_position)];
        move.cover_id = moved.id;
        after.erase(after.begin() + from_position);
        const size_t insert_at =
            std::min(static_cast<size_t>(std::max(to_position, 0)), after.size());
        after.insert(after.begin() + static_cast<std::ptrdiff_t>(insert_at), moved);
        move.renumbered = describe_renumbering(before, after, move.cover_id);
        if (move.renumbered) {
            move.prints = {order_print(before, false), order_print(after, true)};
            apply_order_move(db, move, false);
            return;
        }
        // Told by its rows: each recorded as it is written.
        paused.reset();
        write_positions(db, after);
    });
    paused.reset();
    // Once committed (a move inside a larger write is not known to stay).
    note_order_values_are_positions(db);
    if (recording && (move.shifted || (move.renumbered && changes_values(move))))
        recording->take_move(move);
    if (done)
        *done = move;
    return move.cover_id;
}

void Database::delete_cover(int64_t cover_id) {
    sql::Connection& db = conn();
    write_transaction(db, [&] {
        const auto delete_rows = [&](const char* sql) {
            sql::Statement statement(db, sql);
            statement.bind(1, cover_id);
            statement.exec();
        };
        delete_rows("DELETE FROM cover_states WHERE cover_id = ?");
        if (table_exists(db, "cover_materials"))
            delete_rows("DELETE FROM cover_materials WHERE cover_id = ?");
        delete_rows("DELETE FROM cover_fields WHERE cover_id = ?");
        delete_rows("DELETE FROM covers WHERE id = ?");
    });
}

std::vector<CoverState> Database::get_cover_states(int64_t cover_id) const {
    sql::Statement query(
        conn(), "SELECT id, cover_id, state_type, quantity FROM cover_states WHERE cover_id = ?");
    query.bind(1, cover_id);
    std::vector<CoverState> states;
    while (query.executeStep())
        states.push_back(CoverState{query.getColumn(0).getInt64(), query.getColumn(1).getInt64(),
                                    QString::fromStdString(query.getColumn(2).getString()),
                                    query.getColumn(3).getInt64()});
    return states;
}

void Database::update_cover(const Cover& cover) {
    sql::Connection& db = conn();
    write_transaction(db, [&] {
        sql::Statement update(db, "UPDATE covers SET image_path = ? WHERE id = ?");
        bind_optional_text(update, 1, cover.image_path);
        if (cover.id)
            update.bind(2, *cover.id);
        else
            update.bind(2); // a cover never stored matches no row
        update.exec();
    });
}

void Database::update_states(int64_t cover_id, const std::vector<CoverState>& states) {
    sql::Connection& db = conn();
    write_transaction(db, [&] {
        sql::Statement clear(db, "DELETE FROM cover_states WHERE cover_id = ?");
        clear.bind(1, cover_id);
        clear.exec();
        insert_states(cover_id, states);
    });
}

int64_t Database::get_total_cover_count() const {
    return conn().kept_count("covers", "SELECT COUNT(*) FROM covers");
}
