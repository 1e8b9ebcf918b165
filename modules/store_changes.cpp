// Recording a change as SQLite's changeset with the pictures it moved, and applying it back and
// forth in one transaction.

// sqlite3.h declares the session extension only with these set. The library must be built with
// it, as Debian's and Ubuntu's are; every build of this file, the fuzzers' too, needs them
// before sqlite3.h is first read.
#ifndef SQLITE_ENABLE_SESSION
#define SQLITE_ENABLE_SESSION
#endif
#ifndef SQLITE_ENABLE_PREUPDATE_HOOK
#define SQLITE_ENABLE_PREUPDATE_HOOK
#endif

#include "modules/store_changes.h"

#include "modules/changeset_rows.h"
#include "modules/database.h"
#include "modules/picture_paths.h"

#include <sqlite3.h>

#include <QFileInfo>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <unordered_set>

namespace {

// The tables a change of the collection writes. The column widths (settings) are how the
// window looks, not part of a change, and are never taken back.
constexpr const char* kRecordedTables[] = {"covers", "cover_states", "cover_fields",
                                           "table_headers", "cover_materials"};

const QString kImageDir = QStringLiteral("data/images");

[[noreturn]] void fail_with(sql::Connection& conn, int result) {
    const int code = result & 0xff;
    const char* message = conn.is_open() ? sqlite3_errmsg(conn.getHandle()) : nullptr;
    throw StoreError(message != nullptr && code != SQLITE_OK ? message : sqlite3_errstr(result),
                     code, result);
}

void check(sql::Connection& conn, int result) {
    if (result != SQLITE_OK)
        fail_with(conn, result);
}

std::optional<QString> text_of(sqlite3_value* value) {
    if (value == nullptr || sqlite3_value_type(value) == SQLITE_NULL)
        return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    return QString::fromUtf8(text, sqlite3_value_bytes(value));
}

int64_t integer_of(sqlite3_value* value) {
    return value == nullptr ? 0 : sqlite3_value_int64(value);
}

int column_index(sql::Connection& conn, const char* table, const QString& column) {
    const auto columns = table_columns(conn, QString::fromLatin1(table));
    const auto found = std::find(columns.begin(), columns.end(), column);
    return found == columns.end() ? -1 : static_cast<int>(found - columns.begin());
}

// The old value of a column: present for a deleted row, and for an updated row's primary key
// and changed columns.
sqlite3_value* old_value(sqlite3_changeset_iter* it, int op, int column) {
    sqlite3_value* value = nullptr;
    if (column >= 0 && op != SQLITE_INSERT && sqlite3changeset_old(it, column, &value) == SQLITE_OK)
        return value;
    return nullptr;
}

// The new value: present for an inserted row, and for an updated row's changed columns.
sqlite3_value* new_value(sqlite3_changeset_iter* it, int op, int column) {
    sqlite3_value* value = nullptr;
    if (column >= 0 && op != SQLITE_DELETE && sqlite3changeset_new(it, column, &value) == SQLITE_OK)
        return value;
    return nullptr;
}

ChangeSummary::Op op_of(int op) {
    if (op == SQLITE_INSERT)
        return ChangeSummary::Op::Insert;
    return op == SQLITE_DELETE ? ChangeSummary::Op::Delete : ChangeSummary::Op::Update;
}

// The row's primary key (always the first column of these tables).
int64_t row_id(sqlite3_changeset_iter* it, int op) {
    return integer_of(op == SQLITE_INSERT ? new_value(it, op, 0) : old_value(it, op, 0));
}

// Ids in the order first met, each once; a move rewrites the order of thousands of covers.
class IdsOnce {
public:
    explicit IdsOnce(std::vector<int64_t>& ids) : m_ids(ids) {}
    void add(int64_t id) {
        if (m_seen.insert(id).second)
            m_ids.push_back(id);
    }

private:
    std::vector<int64_t>& m_ids;
    std::unordered_set<int64_t> m_seen;
};

// Filled in place: its lists of ids refer to its summary.
struct Reading {
    Reading() = default;
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;
    ChangeSummary summary;
    std::vector<QString> new_picture_paths; // image_path values the change wrote
    IdsOnce inserted{summary.covers_inserted};
    IdsOnce deleted{summary.covers_deleted};
    IdsOnce updated{summary.covers_updated};
    IdsOnce values_changed{summary.covers_with_values_changed};
};

class ChangesetReader {
public:
    explicit ChangesetReader(sql::Connection& conn)
        : m_conn(conn), m_picture(column_index(conn, "covers", QStringLiteral("image_path"))),
          m_header_name(column_index(conn, "table_headers", QStringLiteral("name"))),
          m_header_order(column_index(conn, "table_headers", QStringLiteral("display_order"))),
          m_header_columns(
              static_cast<int>(table_columns(conn, QStringLiteral("table_headers")).size())) {}

    void read(const QByteArray& changeset, Reading& reading) {
        if (changeset.isEmpty())
            return;
        sqlite3_changeset_iter* it = nullptr;
        check(m_conn, sqlite3changeset_start(&it, static_cast<int>(changeset.size()),
                                             const_cast<char*>(changeset.constData())));
        const std::unique_ptr<sqlite3_changeset_iter, int (*)(sqlite3_changeset_iter*)> owner(
            it, sqlite3changeset_finalize);
        while (sqlite3changeset_next(it) == SQLITE_ROW) {
            const char* table = nullptr;
            int columns = 0;
            int op = 0;
            check(m_conn, sqlite3changeset_op(it, &table, &columns, &op, nullptr));
            read_row(reading, QLatin1String(table), it, op);
        }
    }

private:
    void read_row(Reading& reading, QLatin1String table, sqlite3_changeset_iter* it, int op) {
        ChangeSummary& summary = reading.summary;
        if (table == QLatin1String("covers")) {
            const int64_t id = row_id(it, op);
            (op == SQLITE_INSERT   ? reading.inserted
             : op == SQLITE_DELETE ? reading.deleted
                                   : reading.updated)
                .add(id);
            if (const auto path = text_of(new_value(it, op, m_picture)); path && !path->isEmpty())
                reading.new_picture_paths.push_back(*path);
        } else if (table == QLatin1String("table_headers")) {
            summary.headers.push_back(header_row(it, op));
        } else if (table != QLatin1String("covers")) {
            // cover_id is the second column of the value and state tables
            sqlite3_value* cover =
                op == SQLITE_INSERT ? new_value(it, op, 1) : old_value(it, op, 1);
            if (cover == nullptr) // an update that kept the cover: look the row up
                cover = new_value(it, op, 1);
            if (cover != nullptr)
                reading.values_changed.add(integer_of(cover));
        }
    }

    ChangeSummary::HeaderRow header_row(sqlite3_changeset_iter* it, int op) {
        ChangeSummary::HeaderRow row;
        row.id = row_id(it, op);
        row.op = op_of(op);
        row.old_name = text_of(old_value(it, op, m_header_name));
        row.new_name = text_of(new_value(it, op, m_header_name));
        if (op != SQLITE_UPDATE)
            return row;
        for (int column = 1; column < m_header_columns; ++column) {
            if (new_value(it, op, column) == nullptr)
                continue;
            if (column == m_header_order)
                row.order_changed = true;
            else if (column != m_header_name)
                row.other_changed = true;
        }
        return row;
    }

    sql::Connection& m_conn;
    int m_picture;
    int m_header_name;
    int m_header_order;
    int m_header_columns;
};

bool file_exists(const QString& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(to_fs_path(path), error));
}

// The pictures a change moved: those it put into the trash (the version before), and the paths
// it made a cover record that hold a file now (the version after).
std::vector<PictureSlot> picture_slots(std::vector<TrashedPicture> trashed,
                                       const std::vector<QString>& new_paths, PictureTrash& trash) {
    std::vector<PictureSlot> result;
    const auto find = [&](const QString& path) {
        return std::find_if(result.begin(), result.end(),
                            [&](const PictureSlot& slot) { return slot.path == path; });
    };
    for (TrashedPicture& picture : trashed) {
        if (find(picture.stored_path) != result.end()) {
            trash.purge(picture); // a version between the first and the last: never shown again
            continue;
        }
        result.push_back(PictureSlot{picture.stored_path, true, file_exists(picture.stored_path),
                                     std::move(picture)});
    }
    for (const QString& path : new_paths)
        if (find(path) == result.end() && file_exists(path) && resolves_inside(path, kImageDir))
            result.push_back(PictureSlot{path, false, true, std::nullopt});
    return result;
}

QByteArray inverted(sql::Connection& conn, const QByteArray& changeset) {
    if (changeset.isEmpty())
        return {};
    int size = 0;
    void* data = nullptr;
    check(conn, sqlite3changeset_invert(static_cast<int>(changeset.size()), changeset.constData(),
                                        &size, &data));
    QByteArray result(static_cast<const char*>(data), size);
    sqlite3_free(data);
    return result;
}

} // namespace

unsigned store_data_version(sql::Connection& conn) {
    return static_cast<unsigned>(conn.execAndGet("PRAGMA data_version").getInt64());
}

std::vector<int64_t> ChangeSummary::cover_ids() const {
    std::vector<int64_t> ids;
    IdsOnce once(ids);
    for (const auto* list :
         {&covers_inserted, &covers_deleted, &covers_updated, &covers_with_values_changed})
        for (int64_t id : *list)
            once.add(id);
    return ids;
}

void StoreChange::apply(sql::Connection& conn, PictureTrash& trash, bool backwards) {
    if (backwards == m_undone)
        return;
    if (store_data_version(conn) != m_data_version)
        throw StepRefused(StepRefused::Reason::ChangedElsewhere,
                          "another program changed the collection");
    if (m_move && !covers_as_left(conn))
        throw StepRefused(StepRefused::Reason::RowsDiffer,
                          "the covers are no longer in the order the change left");
    const QByteArray changeset = backwards ? inverted(conn, m_changeset) : m_changeset;
    // The move came first in the step: it is made first and taken back last.
    const auto move_order = [&](bool now) {
        if (!m_move || backwards != now)
            return;
        try {
            apply_order_move(conn, *m_move, backwards);
        } catch (const OrderNotAsLeft& error) {
            throw StepRefused(StepRefused::Reason::RowsDiffer, error.what());
        }
    };
    std::vector<std::function<void()>> put_back; // picture moves to reverse on failure
    std::vector<std::optional<TrashedPicture>> waiting(m_pictures.size());
    try {
        write_transaction(conn, [&] {
            move_order(false);
            apply_changeset_rows(conn, changeset);
            move_order(true);
            for (size_t i = 0; i < m_pictures.size(); ++i) {
                PictureSlot& slot = m_pictures[i];
                const bool present = backwards ? slot.after : slot.before;
                const bool wanted = backwards ? slot.before : slot.after;
                if (present) {
                    waiting[i] = trash.put(slot.path);
                    if (waiting[i])
                        put_back.push_back([&trash, moved = *waiting[i]] { trash.restore(moved); });
                }
                if (wanted && slot.waiting) {
                    trash.restore(*slot.waiting);
                    put_back.push_back([&trash, &slot] { slot.waiting = trash.put(slot.path); });
                }
            }
        });
    } catch (...) {
        for (auto undo = put_back.rbegin(); undo != put_back.rend(); ++undo) {
            try {
                (*undo)();
            } catch (...) {
                // The rows are as they were; a picture that cannot go back stays in the trash.
            }
        }
        throw;
    }
    for (size_t i = 0; i < m_pictures.size(); ++i)
        m_pictures[i].waiting = waiting[i];
    m_undone = backwards;
    if (m_move) {
        note_covers_left(conn);
        if (!backwards && m_changeset.isEmpty())
            note_order_values_are_positions(conn);
    }
}

// The print is taken whatever the stamp says: a stamp moves on with every write, also one
// taken back or rolled back, while the order it leaves may be the same. A move that read the
// order knows both prints, as long as the step changed nothing else.
void StoreChange::note_covers_left(sql::Connection& conn) {
    m_covers_left.reset();
    if (!conn.in_transaction())
        m_covers_left = conn.tables_stamp({"covers"});
    if (m_move->prints && m_changeset.isEmpty())
        m_print_left = m_undone ? m_move->prints->first : m_move->prints->second;
    else
        m_print_left = order_print(conn);
}

// Unwritten since the step left them, or written back to the same order (another step made
// and taken back, a command that failed).
bool StoreChange::covers_as_left(sql::Connection& conn) {
    if (m_covers_left && *m_covers_left == conn.tables_stamp({"covers"}))
        return true;
    return order_print(conn) == m_print_left;
}

void StoreChange::purge(PictureTrash& trash) {
    for (PictureSlot& slot : m_pictures) {
        if (slot.waiting)
            trash.purge(*slot.waiting);
        slot.waiting.reset();
    }
}

namespace {

// A session on the collection's tables; SQLite's result code on failure.
int open_session(sql::Connection& conn, sqlite3_session** session) {
    *session = nullptr;
    int result = sqlite3session_create(conn.getHandle(), "main", session);
    for (const char* table : kRecordedTables)
        if (result == SQLITE_OK)
            result = sqlite3session_attach(*session, table);
    if (result != SQLITE_OK && *session != nullptr) {
        sqlite3session_delete(*session);
        *session = nullptr;
    }
    return result;
}

} // namespace

ChangeRecording::ChangeRecording(sql::Connection& conn, PictureTrash& trash)
    : m_conn(conn), m_trash(trash) {
    check(conn, open_session(conn, &m_session));
    m_trash.start_noting();
    m_outer = conn.recording;
    conn.recording = this;
}

ChangeRecording::~ChangeRecording() {
    if (m_recording) {
        leave_connection();
        if (m_session != nullptr)
            sqlite3session_delete(m_session);
        m_trash.take_noted(); // what went into the trash waits there until the end
    }
}

void ChangeRecording::leave_connection() {
    if (m_conn.recording == this)
        m_conn.recording = m_outer;
}

// The session goes for the pause, as it holds nothing: while any session lives, SQLite reads
// every written row's old values for it, which would cost a large move most of its time.
ChangeRecording::Pause::Pause(ChangeRecording& recording) : m_recording(recording) {
    sqlite3session_delete(m_recording.m_session);
    m_recording.m_session = nullptr;
}

ChangeRecording::Pause::~Pause() {
    // Failing to record from here on fails the recording at its finish, not the move.
    m_recording.m_resume_result = open_session(m_recording.m_conn, &m_recording.m_session);
}

bool ChangeRecording::holds_nothing() const {
    return m_session != nullptr && !m_move && sqlite3session_isempty(m_session) != 0;
}

std::optional<StoreChange> ChangeRecording::finish() {
    int size = 0;
    void* data = nullptr;
    const int result =
        m_session != nullptr ? sqlite3session_changeset(m_session, &size, &data) : m_resume_result;
    m_recording = false;
    leave_connection();
    if (m_session != nullptr)
        sqlite3session_delete(m_session);
    m_session = nullptr;
    std::vector<TrashedPicture> trashed = m_trash.take_noted();
    if (result != SQLITE_OK) {
        sqlite3_free(data);
        fail_with(m_conn, result);
    }
    StoreChange change;
    change.m_changeset = QByteArray(static_cast<const char*>(data), size);
    sqlite3_free(data);
    Reading reading;
    ChangesetReader(m_conn).read(change.m_changeset, reading);
    change.m_summary = std::move(reading.summary);
    change.m_pictures = picture_slots(std::move(trashed), reading.new_picture_paths, m_trash);
    if (m_move) {
        change.m_move = m_move;
        auto& updated = change.m_summary.covers_updated;
        if (std::find(updated.begin(), updated.end(), m_move->cover_id) == updated.end())
            updated.push_back(m_move->cover_id);
    }
    if (change.m_changeset.isEmpty() && !m_move) {
        // No row changed: a picture replaced under its own name is still a change; pictures
        // that went for a command that came to nothing (copies of a failed import) go for good.
        const bool replaced = std::any_of(change.m_pictures.begin(), change.m_pictures.end(),
                                          [](const PictureSlot& slot) { return slot.after; });
        if (!replaced) {
            change.purge(m_trash);
            return std::nullopt;
        }
    }
    change.m_data_version = store_data_version(m_conn);
    if (change.m_move)
        change.note_covers_left(m_conn);
    return change;
}
