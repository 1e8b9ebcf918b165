// The store's half of each edit in corvane_bench (see store_writes.h).

#include "bench/store_writes.h"

#include "bench/bench_support.h"
#include "modules/collection_commands.h"
#include "modules/store_changes.h"
#include "ui/main_window.h"

#include <cstdio>
#include <optional>

namespace bench {

namespace {

// The edit the editor hands over when it saves a cover unchanged: every value it shows.
CoverEdit unchanged_edit(MainWindow& window, int64_t cover_id) {
    CoverEdit edit;
    for (const TableHeader& header : window.header_manager->get_headers()) {
        const auto value = window.header_manager->get_field_value(cover_id, *header.id);
        if (value && !value->isEmpty())
            edit.values[*header.id] = *value;
        else
            edit.emptied.push_back(*header.id);
        if (header.name == QStringLiteral("カバー名") && value)
            edit.cover_name = *value;
    }
    return edit;
}

// A command recorded as the history records it, for its undo and redo alone.
StoreChange recorded(MainWindow& window, const std::function<void()>& command) {
    ChangeRecording recording(window.db->conn(), *window.picture_trash);
    command();
    return recording.finish().value();
}

} // namespace

// A command is timed with the recording of its step, as every command the window runs is
// recorded for its undo.
std::map<QString, double> measure_store_writes(MainWindow& window, int repeats) {
    CollectionCommands commands(*window.db, *window.header_manager, *window.image_manager);
    const auto order = [&] { return window.db->get_cover_order(); };
    std::map<QString, double> store;
    const int64_t saved = order()[order().size() / 2];
    const CoverEdit edit = unchanged_edit(window, saved);
    store[QStringLiteral("save an edited cover")] = median_ms(repeats, [&] {
        recorded(window, [&] { commands.save_cover(saved, edit); }).purge(*window.picture_trash);
    });
    store[QStringLiteral("delete a cover")] = median_ms(repeats, [&] {
        const std::vector<int64_t> ids = order();
        recorded(window, [&] {
            commands.delete_cover(ids[ids.size() / 3]);
        }).purge(*window.picture_trash);
    });
    const auto move = [&] {
        const auto count = static_cast<int>(window.db->get_total_cover_count());
        commands.move_cover(0, count / 2);
    };
    store[QStringLiteral("reorder drop")] =
        median_ms(repeats, [&] { recorded(window, move).purge(*window.picture_trash); });
    store[QStringLiteral("reorder drop after a delete")] = median_ms(
        repeats, [&] { recorded(window, move).purge(*window.picture_trash); },
        [&] {
            const std::vector<int64_t> ids = order();
            recorded(window, [&] {
                commands.delete_cover(ids[ids.size() / 3]);
            }).purge(*window.picture_trash);
        });

    std::optional<StoreChange> step;
    const auto delete_step = [&] {
        step = recorded(window, [&] {
            const std::vector<int64_t> ids = order();
            commands.delete_cover(ids[ids.size() / 3]);
        });
    };
    const auto apply = [&](bool backwards) {
        step->apply(window.db->conn(), *window.picture_trash, backwards);
    };
    store[QStringLiteral("undo a delete")] = median_ms(
        repeats, [&] { apply(true); }, delete_step);
    store[QStringLiteral("redo a delete")] = median_ms(
        repeats, [&] { apply(false); },
        [&] {
            delete_step();
            apply(true);
        });
    const auto move_step = [&] { step = recorded(window, move); };
    store[QStringLiteral("undo a reorder")] = median_ms(
        repeats, [&] { apply(true); }, move_step);
    store[QStringLiteral("redo a reorder")] = median_ms(
        repeats, [&] { apply(false); },
        [&] {
            move_step();
            apply(true);
        });
    if (step)
        step->purge(*window.picture_trash);
    return store;
}

void print_bounds(const std::vector<Bounded>& rows) {
    std::printf("\n| action | covers | window ms | store write ms | ratio | bound | within |\n");
    std::printf("|---|---:|---:|---:|---:|---|---|\n");
    for (const Bounded& row : rows) {
        const double ratio = row.store_ms > 0 ? row.window_ms / row.store_ms : 0.0;
        QString bound;
        bool within = true;
        if (row.bound_ms > 0) {
            bound = QStringLiteral("≤ %1 ms").arg(row.bound_ms);
            within = within && row.window_ms <= row.bound_ms;
        }
        if (row.bound_ratio > 0 && row.store_ms > 0) {
            bound += QStringLiteral(", ≤ %1×").arg(row.bound_ratio);
            within = within && ratio <= row.bound_ratio;
        }
        std::printf("| %s | %d | %.1f | %s | %s | %s | %s |\n", qPrintable(row.action), row.covers,
                    row.window_ms,
                    row.store_ms > 0 ? qPrintable(QString::number(row.store_ms, 'f', 1)) : "",
                    row.store_ms > 0 ? qPrintable(QString::number(ratio, 'f', 2)) : "",
                    qPrintable(bound), within ? "yes" : "NO");
    }
    const Bounded* small = nullptr;
    const Bounded* large = nullptr;
    for (const Bounded& row : rows) {
        if (row.action == QStringLiteral("save an edited cover") && row.covers == 10000)
            small = &row;
        if (row.action == QStringLiteral("save an edited cover") && row.covers == 100000)
            large = &row;
    }
    if (small && large && small->window_ms > 0) {
        const double growth = large->window_ms / small->window_ms;
        std::printf("\nGrowth of a save from 10,000 to 100,000 covers: %.2f× (bound ≤ 3×: %s)\n",
                    growth, growth <= 3.0 ? "yes" : "NO");
    }
}

} // namespace bench
