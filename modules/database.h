#pragma once
// The collection's database file, the covers and their order.

#include "modules/store_error.h"

#include <QString>

#include "modules/cover_order.h"
#include "modules/sqlite_connection.h"
#include "modules/store_layout.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct Cover {
    std::optional<int64_t> id;         // absent before the cover is stored
    std::optional<QString> image_path; // absent when the cover has no picture
};

struct CoverState {
    int64_t id = 0;
    int64_t cover_id = 0;
    QString state_type;
    int64_t quantity = 0;
};

struct StateCount {
    int64_t in_use = 0;
    int64_t stored_new = 0;
    int64_t stored_opened = 0;
};

// Runs a write in one transaction: begins one when none is open, commits at the end and rolls
// everything back on failure. Statements the caller left pending in an open transaction are
// committed (or rolled back) together with the write. A write run inside another one joins it:
// the outermost commits everything at its end, or rolls everything back.
void write_transaction(sql::Connection& conn, const std::function<void()>& work);

// The one place that copies the store: writes a consistent snapshot of the database the
// connection has open to a new file at `target` (SQLite's VACUUM INTO), while the connection
// stays usable. Fails with StoreError; a partial copy is removed.
void copy_store(sql::Connection& conn, const QString& target);

// Before the first write that converts an older layout: copies the database file to
// "{file}.bak-YYYYMMDD-HHMMSS" beside it (VACUUM INTO) and prints where. Once per connection;
// an in-memory database is not copied. Fails with StoreError, and then nothing is converted.
void back_up_before_conversion(sql::Connection& conn);

// Runs SQLite's quick check; fails with StoreError carrying SQLite's findings when the file is
// not sound (or not a database at all).
void check_store_is_sound(sql::Connection& conn);

class Database {
public:
    static constexpr const char* kDataDir = "data";
    static constexpr const char* kDatabasePath = "data/database.db";
    // How long a write waits for another process that holds the file's lock.
    static constexpr int kBusyTimeoutMs = 5000;

    // Opens or creates data/database.db below the working directory and converts an older
    // layout of the covers table. An existing file must pass SQLite's quick check first: one
    // that fails it is not written to. Fails with StoreError; nothing is made then.
    Database();

    // The one connection. It stays a valid object for the life of the Database; once closed,
    // every use of it fails with StoreError.
    sql::Connection& conn() const { return *m_conn; }
    bool is_open() const { return m_conn->is_open(); }
    // Closes the connection; a failure is thrown with SQLite's message and leaves it open.
    void close();

    int64_t add_cover(const Cover& cover, const std::vector<CoverState>& states);
    std::optional<Cover> get_cover(int64_t cover_id) const;
    std::vector<Cover> get_all_covers() const;
    // The cover ids in cover order.
    std::vector<int64_t> get_cover_order() const;
    // The cover's row in the cover order, counted through the order's index; none for a cover
    // that is not stored.
    std::optional<int> cover_position(int64_t cover_id) const;
    // Whether cover `first` comes before cover `second` in the cover order; none when either
    // is not stored. Two lookups by id, whatever the size of the collection.
    std::optional<bool> comes_before(int64_t first, int64_t second) const;
    // The cover's order value; none for a cover that is not stored or has none.
    std::optional<int64_t> order_value(int64_t cover_id) const;
    // Moves the cover at from_position to to_position (past the end: last) and gives every
    // cover its position as order value; returns the moved cover's id, and in `done` how the
    // move was made, for taking it back.
    int64_t update_display_order(int from_position, int to_position, OrderMove* done = nullptr);
    void delete_cover(int64_t cover_id);

    std::vector<CoverState> get_cover_states(int64_t cover_id) const;
    void update_cover(const Cover& cover);
    void update_states(int64_t cover_id, const std::vector<CoverState>& states);
    int64_t get_total_cover_count() const;

    void create_tables();
    void migrate_database();

private:
    void insert_states(int64_t cover_id, const std::vector<CoverState>& states);
    void copy_covers_to_new_layout();

    std::unique_ptr<sql::Connection> m_conn;
};
