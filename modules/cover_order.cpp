// The cover order's values: positions known after a move, the shift of the covers between two
// places, and a renumbering told in runs so that its undo is a few statements, not a row each.

#include "modules/cover_order.h"

#include "modules/database.h"

#include <sqlite3.h>

#include <memory>
#include <string>

namespace {

// Kept on the connection after a move, until the covers change.
const std::string kOrderIsPositions = "covers: every order value is its position";

// Past this many runs the recorded rows take the move back.
constexpr size_t kMostRuns = 64;

bool whole_and_rising(const std::vector<OrderedCover>& order) {
    for (size_t i = 0; i < order.size(); ++i) {
        if (!order[i].value)
            return false;
        if (i > 0 && *order[i].value <= *order[i - 1].value)
            return false;
    }
    return true;
}

} // namespace

// Then a move rewrites only the covers between its two places.
bool order_values_are_positions(sql::Connection& db) {
    if (const sql::Connection::Kept* kept = db.kept(kOrderIsPositions);
        kept && kept->stamp == db.tables_stamp({"covers"}))
        return true;
    sql::Statement orders(db, "SELECT display_order FROM covers ORDER BY display_order");
    for (int64_t position = 0; orders.executeStep(); ++position) {
        const sql::Column value = orders.getColumn(0);
        if (!value.isInteger() || value.getInt64() != position)
            return false;
    }
    return true;
}

void note_order_values_are_positions(sql::Connection& db) {
    if (!db.in_transaction())
        db.keep(kOrderIsPositions, db.tables_stamp({"covers"}), std::make_shared<const bool>(true));
}

// The covers between the two places move by one; the moved cover takes the place it goes to.
int64_t move_between_positions(sql::Connection& db, int from, int to) {
    int64_t cover_id = 0;
    write_transaction(db, [&] {
        sql::Statement moved(db, "SELECT id FROM covers WHERE display_order = ?");
        moved.bind(1, static_cast<long long>(from));
        if (!moved.executeStep())
            throw StoreError("cover position out of range: " + std::to_string(from));
        cover_id = moved.getColumn(0).getInt64();
        if (to == from)
            return;
        sql::Statement shift(db, to > from ? "UPDATE covers SET display_order = display_order - 1 "
                                             "WHERE display_order > ? AND display_order <= ?"
                                           : "UPDATE covers SET display_order = display_order + 1 "
                                             "WHERE display_order < ? AND display_order >= ?");
        shift.bind(1, from);
        shift.bind(2, to);
        shift.exec();
        sql::Statement place(db, "UPDATE covers SET display_order = ? WHERE id = ?");
        place.bind(1, to);
        place.bind(2, static_cast<long long>(cover_id));
        place.exec();
    });
    return cover_id;
}

// A deletion leaves one gap, and the first move after it renumbers every cover past the gap by
// the same step: one run per gap, whatever the number of covers.
std::optional<OrderRenumbering> describe_renumbering(const std::vector<OrderedCover>& before,
                                                     const std::vector<OrderedCover>& after,
                                                     int64_t moved_id) {
    if (!whole_and_rising(before))
        return std::nullopt;
    OrderRenumbering renumbering;
    int64_t moved_at = -1;
    for (size_t index = 0; index < after.size(); ++index) {
        const auto position = static_cast<int64_t>(index);
        const OrderedCover& cover = after[index];
        if (cover.id == moved_id) {
            renumbering.moved_value = *cover.value;
            moved_at = position;
            continue;
        }
        const int64_t delta = *cover.value - position;
        if (delta == 0)
            continue;
        auto& runs = renumbering.runs;
        // The moved cover between two covers of a run does not end it: it is written apart.
        if (!runs.empty() && runs.back().delta == delta &&
            (runs.back().last == position - 1 ||
             (runs.back().last == position - 2 && moved_at == position - 1))) {
            runs.back().last = position;
            continue;
        }
        if (runs.size() == kMostRuns)
            return std::nullopt;
        runs.push_back({position, position, delta});
    }
    return renumbering;
}

namespace {

// The rows of the runs were not all there to write: the order is not as the step left it.
struct NotAsLeft {};

// One statement for every run: the values now within a run's range take its shift.
void write_runs(sql::Connection& db, const OrderMove& move, bool backwards) {
    const auto& runs = move.renumbered->runs;
    if (runs.empty())
        return;
    std::string cases;
    std::string within;
    for (size_t i = 0; i < runs.size(); ++i) {
        const std::string low = "?" + std::to_string(3 * i + 1);
        const std::string high = "?" + std::to_string(3 * i + 2);
        const std::string shift = "?" + std::to_string(3 * i + 3);
        cases += " WHEN display_order BETWEEN " + low + " AND " + high + " THEN " + shift;
        within += (i == 0 ? "" : " OR ") + ("display_order BETWEEN " + low + " AND " + high);
    }
    const std::string moved = "?" + std::to_string(3 * runs.size() + 1);
    sql::Statement update(db, "UPDATE covers SET display_order = display_order + CASE" + cases +
                                  " ELSE 0 END WHERE id <> " + moved + " AND (" + within + ")");
    int64_t expected = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        const OrderRenumbering::Run& run = runs[i];
        const int64_t from = backwards ? run.first : run.first + run.delta;
        const auto index = static_cast<int>(3 * i);
        update.bind(index + 1, static_cast<long long>(from));
        update.bind(index + 2, static_cast<long long>(from + run.last - run.first));
        update.bind(index + 3, static_cast<long long>(backwards ? run.delta : -run.delta));
        // Every place of the run holds one of its covers, but the moved cover's own place.
        expected += run.last - run.first + 1 - (run.first <= move.to && move.to <= run.last);
    }
    update.bind(static_cast<int>(3 * runs.size() + 1), static_cast<long long>(move.cover_id));
    update.exec();
    if (sqlite3_changes64(db.getHandle()) != expected)
        throw NotAsLeft{};
}

} // namespace

bool apply_renumbering(sql::Connection& db, const OrderMove& move, bool backwards) {
    try {
        write_transaction(db, [&] {
            write_runs(db, move, backwards);
            sql::Statement place(db, "UPDATE covers SET display_order = ? WHERE id = ?");
            place.bind(1, static_cast<long long>(backwards ? move.renumbered->moved_value
                                                           : int64_t{move.to}));
            place.bind(2, static_cast<long long>(move.cover_id));
            place.exec();
            if (sqlite3_changes64(db.getHandle()) != 1)
                throw NotAsLeft{};
        });
    } catch (const NotAsLeft&) {
        return false;
    }
    if (!backwards)
        note_order_values_are_positions(db);
    return true;
}
