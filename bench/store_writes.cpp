// The store's half of each edit in corvane_bench (see store_writes.h).

#include "bench/store_writes.h"

#include "bench/bench_support.h"
#include "modules/collection_commands.h"
#include "modules/database.h"
#include "modules/dynamic_headers.h"
#include "modules/image_manager.h"
#include "modules/picture_trash.h"
#include "modules/store_changes.h"

#include <QDir>

#include <cstdio>
#include <filesystem>
#include <optional>

namespace bench {

namespace {

namespace fs = std::filesystem;

// The edit the editor hands over when it saves a cover unchanged: every value it shows.
CoverEdit unchanged_edit(HeaderManager& headers, int64_t cover_id) {
    // Each header lands in exactly one of the two lists, so the edit speaks for every field of the
    // cover.
    CoverEdit edit;
    for (const TableHeader& header : headers.get_headers()) {
        // A missing value and an empty text are treated alike: both go to emptied.
        const auto value = headers.get_field_value(cover_id, *header.id);
        if (value && !value->isEmpty())
            edit.values[*header.id] = *value;
        else
            edit.emptied.push_back(*header.id);
        // The name is handed over twice, among the values and as cover_name.
        if (header.name == QStringLiteral("カバー名") && value)
            edit.cover_name = *value;
    }
    return edit;
}

// A command recorded as the history records it, for its undo and redo alone.
StoreChange recorded(StoreCopy& copy, const std::function<void()>& command) {
    // Opened before the command runs, so that it sees all the command's changes; value() then
    // counts on a step being there.
    ChangeRecording recording(copy.db().conn(), copy.trash());
    command();
    return recording.finish().value();
}

} // namespace

// Must be made while the working folder is the catalogue to copy, as "data" is looked up there.
StoreCopy::StoreCopy() {
    const fs::path to = fs::path(m_folder.path().toStdString()) / "data";
    fs::copy("data", to, fs::copy_options::recursive | fs::copy_options::create_hard_links);
    // The recursive copy has linked the database too, and writes through that link would reach the
    // window's own file. The link goes first, since copy_file refuses a target that exists, and a
    // real copy takes its place.
    fs::remove(to / "database.db");
    fs::copy_file(fs::path("data") / "database.db", to / "database.db");
    in_copy([this] {
        m_db = std::make_unique<Database>();
        m_headers = std::make_unique<HeaderManager>(m_db->conn());
        m_images = std::make_unique<ImageManager>();
        m_trash = std::make_unique<PictureTrash>(m_db->conn());
        // Starts with an empty trash. The copy's pictures are links, so removing one here leaves
        // the window's catalogue its own.
        m_trash->purge_all();
        m_images->use_trash(m_trash.get());
        m_commands = std::make_unique<CollectionCommands>(*m_db, *m_headers, *m_images);
    });
}

StoreCopy::~StoreCopy() {
    // Purging needs the copy's folder as the working folder. The objects that use the connection
    // go before the database, and the temporary folder, declared first in the class, goes last of
    // all.
    in_copy([this] {
        m_commands.reset();
        m_trash->purge_all();
        m_trash.reset();
        m_images.reset();
        m_headers.reset();
        m_db.reset();
    });
}

void StoreCopy::in_copy(const std::function<void()>& work) {
    // The working folder belongs to the whole process, so while work runs nothing may count on the
    // window's catalogue being there. Restoring the previous one lets calls nest.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(m_folder.path());
    work();
    QDir::setCurrent(previous);
}

// A command is timed with the recording of its step, as every command the window runs is
// recorded for its undo; the step's trashed pictures go for good before the next write, untimed,
// as the window's history keeps them.
std::map<QString, TimedAction> store_writes(StoreCopy& copy, int saved_row) {
    // What the prepares hand to the timed writes; the actions outlive this call.
    struct Shared {
        // Picked once from saved_row, so every repeat saves the same cover.
        int64_t saved = 0;
        CoverEdit edit;
        int64_t doomed = 0; // the cover a delete takes, picked untimed as the window's selection

        // The last recorded step, which undo and redo work on; empty until the first record.
        std::optional<StoreChange> step;
    };
    const auto shared = std::make_shared<Shared>();
    // The actions keep this plain pointer, so the copy must outlive the map returned.
    StoreCopy* c = &copy;
    const auto order = [c] { return c->db().get_cover_order(); };
    shared->saved = order()[static_cast<size_t>(saved_row)];
    // Built once here, so that reading the fields stays out of the timed save.
    shared->edit = unchanged_edit(copy.headers(), shared->saved);

    const auto record = [c, shared](const std::function<void()>& command) {
        if (shared->step)
            shared->step->purge(c->trash());
        shared->step = recorded(*c, command);
    };
    // Needs a recorded step; true undoes it and false does it again.
    const auto apply = [c, shared](bool backwards) {
        shared->step->apply(c->db().conn(), c->trash(), backwards);
    };
    // For commands: the clock runs around record, so the recording counts as part of the write.
    const auto timed = [record](const std::function<void()>& prepare,
                                const std::function<void()>& command) {
        return TimedAction{prepare,
                           [record, command] { return time_ms([&] { record(command); }); }};
    };
    // For undo and redo: the recording belongs to prepare, and only applying the step is timed.
    const auto timed_apply = [apply](const std::function<void()>& prepare, bool backwards) {
        return TimedAction{prepare,
                           [apply, backwards] { return time_ms([&] { apply(backwards); }); }};
    };
    const auto save = [c, shared] { c->commands().save_cover(shared->saved, shared->edit); };
    // Takes the cover a third of the way down, index 3333 of 10,000, from the order as it stands
    // now, since earlier repeats may have deleted covers.
    const auto pick = [shared, order] {
        const std::vector<int64_t> ids = order();
        shared->doomed = ids[ids.size() / 3];
    };
    const auto delete_picked = [c, shared] { c->commands().delete_cover(shared->doomed); };
    const auto delete_one = [pick, delete_picked] {
        pick();
        delete_picked();
    };
    // Moves the first cover to the middle: from 0 to 5000 among 10,000.
    const auto move = [c] {
        const auto count = static_cast<int>(c->db().get_total_cover_count());
        c->commands().move_cover(0, count / 2);
    };
    const auto nothing = [] {};

    std::map<QString, TimedAction> writes;
    writes[QStringLiteral("save an edited cover")] = timed(nothing, save);
    writes[QStringLiteral("delete a cover")] = timed(pick, delete_picked);
    writes[QStringLiteral("reorder drop")] = timed(nothing, move);
    // The delete is recorded untimed; the timed move then replaces it as the current step.
    writes[QStringLiteral("reorder drop after a delete")] =
        timed([record, delete_one] { record(delete_one); }, move);
    writes[QStringLiteral("undo a delete")] =
        timed_apply([record, delete_one] { record(delete_one); }, true);
    // A redo needs a step that has been undone, so prepare deletes and undoes, and only the step
    // forward is timed.
    writes[QStringLiteral("redo a delete")] = timed_apply(
        [record, apply, delete_one] {
            record(delete_one);
            apply(true);
        },
        false);
    writes[QStringLiteral("undo a reorder")] = timed_apply([record, move] { record(move); }, true);
    writes[QStringLiteral("redo a reorder")] = timed_apply(
        [record, apply, move] {
            record(move);
            apply(true);
        },
        false);
    return writes;
}

InTurn time_in_turn(int repeats, const TimedAction& window, const TimedAction& store,
                    StoreCopy& copy) {
    std::vector<double> window_times;
    std::vector<double> store_times;
    const auto run_window = [&] {
        window.prepare();
        window_times.push_back(window.act());
    };
    // Only the store's side runs in the copy's folder; the window's side keeps its own. Changing
    // folders lies outside the time that act returns.
    const auto run_store = [&] {
        copy.in_copy([&] {
            store.prepare();
            store_times.push_back(store.act());
        });
    };
    // Three repeats run as window, store, store, window, window, store.
    for (int i = 0; i < repeats; ++i) {
        if (i % 2 == 0) {
            run_window();
            run_store();
        } else {
            run_store();
            run_window();
        }
    }
    // Each side gets its own median, so the two numbers need not come from the same pair.
    return {median(window_times), median(store_times)};
}

void print_bounds(const std::vector<Bounded>& rows) {
    std::printf("\n| action | covers | window ms | store write ms | ratio | bound | within |\n");
    std::printf("|---|---:|---:|---:|---:|---|---|\n");
    for (const Bounded& row : rows) {
        const double ratio = row.store_ms > 0 ? row.window_ms / row.store_ms : 0.0;
        QString bound;
        // Each bound that is set can only turn this to false, so a row without bounds prints yes.
        bool within = true;
        if (row.bound_ms > 0) {
            bound = QStringLiteral("≤ %1 ms").arg(row.bound_ms);
            within = within && row.window_ms <= row.bound_ms;
        }
        // A ratio needs a store time, so without one this bound is neither shown nor tested. A
        // window time of 12 ms against 5 gives 2.40 and keeps a bound of 3.
        if (row.bound_ratio > 0 && row.store_ms > 0) {
            bound += QStringLiteral(", ≤ %1×").arg(row.bound_ratio);
            within = within && ratio <= row.bound_ratio;
        }
        // The temporary strings behind qPrintable live until the whole printf call has ended.
        std::printf("| %s | %d | %.1f | %s | %s | %s | %s |\n", qPrintable(row.action), row.covers,
                    row.window_ms,
                    row.store_ms > 0 ? qPrintable(QString::number(row.store_ms, 'f', 1)) : "",
                    row.store_ms > 0 ? qPrintable(QString::number(ratio, 'f', 2)) : "",
                    qPrintable(bound), within ? "yes" : "NO");
    }
    // These point into rows and stay null when a size was not measured; then no growth is printed.
    const Bounded* small = nullptr;
    const Bounded* large = nullptr;
    for (const Bounded& row : rows) {
        if (row.action == QStringLiteral("save an edited cover") && row.covers == 10000)
            small = &row;
        if (row.action == QStringLiteral("save an edited cover") && row.covers == 100000)
            large = &row;
    }
    if (small && large && small->window_ms > 0) {
        // Ten times the covers may cost at most three times the time: 4 ms growing to 10 gives
        // 2.50 and passes.
        const double growth = large->window_ms / small->window_ms;
        std::printf("\nGrowth of a save from 10,000 to 100,000 covers: %.2f× (bound ≤ 3×: %s)\n",
                    growth, growth <= 3.0 ? "yes" : "NO");
    }
}

} // namespace bench
