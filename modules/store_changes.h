#pragma once
// A change of the collection as one step that can be taken back and made again: the rows it
// changed (SQLite's changeset, old and new values by primary key, byte for byte) and the
// pictures it added, removed or replaced. Taking it back or making it again is one transaction,
// refused as a whole when another program wrote the store since the step was recorded or when
// the rows are no longer as the step left them.

#include "modules/cover_order.h"
#include "modules/picture_trash.h"
#include "modules/sqlite_connection.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

// A step refused because the store is not as it left it; nothing was changed.
class StepRefused : public std::runtime_error {
public:
    enum class Reason { ChangedElsewhere, RowsDiffer };
    StepRefused(Reason reason, const std::string& message)
        : std::runtime_error(message), m_reason(reason) {}
    Reason reason() const noexcept { return m_reason; }

private:
    Reason m_reason;
};

// The connection's PRAGMA data_version: it changes with every commit of another connection to
// the file, never with this connection's own.
unsigned store_data_version(sql::Connection& conn);

// What a step touched, for naming it and for showing it after it was taken back or made again.
struct ChangeSummary {
    enum class Op { Insert, Update, Delete };
    struct HeaderRow {
        int64_t id = 0;
        Op op = Op::Update;
        std::optional<QString> old_name; // known when the row was deleted or renamed
        std::optional<QString> new_name; // known when the row was inserted or renamed
        bool order_changed = false;
        bool other_changed = false; // type or flags
    };
    std::vector<int64_t> covers_inserted;
    std::vector<int64_t> covers_deleted;
    std::vector<int64_t> covers_updated; // the cover row itself (picture, order)
    std::vector<int64_t> covers_with_values_changed;
    std::vector<HeaderRow> headers;
    // Every cover the step touched, in the order first met.
    std::vector<int64_t> cover_ids() const;
};

// One picture path a step touched: the file there before the step, after it, or both.
struct PictureSlot {
    QString path;
    bool before = false;                   // a file stood there before the step
    bool after = false;                    // a file stands there after the step
    std::optional<TrashedPicture> waiting; // the version not at its path now, in the trash
};

class StoreChange {
public:
    // Takes the step back (`backwards`) or makes it again, in one transaction with the picture
    // moves. Throws StepRefused when the store was written by another program since the step
    // was recorded or the rows differ from what the step expects, StoreError or
    // std::runtime_error for any other failure; in every case nothing is changed.
    void apply(sql::Connection& conn, PictureTrash& trash, bool backwards);
    // Deletes for good the pictures the step keeps in the trash.
    void purge(PictureTrash& trash);

    bool is_undone() const { return m_undone; }
    // The step moved one cover and keeps that move instead of the rows it rewrote (see
    // ChangeRecording::take_move).
    bool is_order_move() const { return m_move.has_value(); }
    const ChangeSummary& summary() const { return m_summary; }
    const std::vector<PictureSlot>& pictures() const { return m_pictures; }

private:
    friend class ChangeRecording;
    QByteArray m_changeset;
    ChangeSummary m_summary;
    std::vector<PictureSlot> m_pictures;
    unsigned m_data_version = 0;
    bool m_undone = false;
    // A move made first in the step, kept without its rows; the order it left (or, once taken
    // back, found) is known by its print, and by the covers' stamp while nothing wrote them.
    std::optional<OrderMove> m_move;
    std::optional<sql::TablesStamp> m_covers_left;
    uint64_t m_print_left = 0;

    void note_covers_left(sql::Connection& conn);
    bool covers_as_left(sql::Connection& conn);
};

// Records what the connection changes in the collection's tables from its making until
// finish(), and what pictures went into the trash meanwhile.
class ChangeRecording {
public:
    // Throws StoreError when SQLite cannot record.
    ChangeRecording(sql::Connection& conn, PictureTrash& trash);
    ~ChangeRecording();
    ChangeRecording(const ChangeRecording&) = delete;
    ChangeRecording& operator=(const ChangeRecording&) = delete;

    // The step, or nothing when the store holds what it held (a cancelled or failed command);
    // pictures that went into the trash for nothing are deleted then. Throws StoreError.
    std::optional<StoreChange> finish();

    // A move of the cover order that can be told by its description (OrderMove) is kept so,
    // not by the tens of thousands of rows a drop in a large collection rewrites: while a Pause
    // lives nothing is recorded, and the move is then handed over with take_move. Only a
    // recording that holds nothing yet takes a move, so that the move comes first in its step.
    class Pause {
    public:
        explicit Pause(ChangeRecording& recording);
        ~Pause();
        Pause(const Pause&) = delete;
        Pause& operator=(const Pause&) = delete;

    private:
        ChangeRecording& m_recording;
    };
    bool holds_nothing() const;
    void take_move(const OrderMove& move) { m_move = move; }

private:
    sql::Connection& m_conn;
    PictureTrash& m_trash;
    struct sqlite3_session* m_session = nullptr; // none while paused
    bool m_recording = true;                     // until finish
    int m_resume_result = 0;                     // SQLite's result of the session after a pause
    ChangeRecording* m_outer = nullptr; // the recording this one stands in for on the connection
    std::optional<OrderMove> m_move;

    void leave_connection();
};
