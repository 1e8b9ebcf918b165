// The cover order's values: positions known after a move, the shift of the covers between two
// places, and a renumbering told in runs so that its undo is a few statements, not a row each.

#include "modules/cover_order.h"

#include "modules/database.h"

#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <string>

namespace {

// Kept on the connection after a move, until the covers change.
const std::string kOrderIsPositions = "covers: every order value is its position";

// Past this many runs the recorded rows take the move back.
constexpr size_t kMostRuns = 64;

// Values far from the positions (a file written elsewhere) are left to the rows: their runs'
// bounds would not fit in 64 bits.
constexpr int64_t kFarthestValue = int64_t{1} << 53;

bool whole_and_rising(const std::vector<OrderedCover>& order) {
    for (size_t i = 0; i < order.size(); ++i) {
        if (!order[i].value || *order[i].value > kFarthestValue ||
            *order[i].value < -kFarthestValue)
            return false;
        if (i > 0 && *order[i].value <= *order[i - 1].value)
            return false;
    }
    return true;
}

} // namespace

bool order_values_known_positions(sql::Connection& db) {
    const sql::Connection::Kept* kept = db.kept(kOrderIsPositions);
    return kept && kept->stamp == db.tables_stamp({"covers"});
}

bool are_positions(const std::vector<OrderedCover>& order) {
    for (size_t position = 0; position < order.size(); ++position)
        if (order[position].value != static_cast<int64_t>(position))
            return false;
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
        // After the move the run's covers stand at its places; before, at the places shifted.
        const int64_t from = backwards ? run.first : run.first + run.delta;
        const auto index = static_cast<int>(3 * i);
        update.bind(index + 1, static_cast<long long>(from));
        update.bind(index + 2, static_cast<long long>(from + run.last - run.first));
        update.bind(index + 3, static_cast<long long>(backwards ? run.delta : -run.delta));
        // Every place of the run holds one of its covers, but the moved cover's own place.
        const bool holds_moved = run.first <= move.to && move.to <= run.last;
        expected += run.last - run.first + 1 - (holds_moved ? 1 : 0);
    }
    update.bind(static_cast<int>(3 * runs.size() + 1), static_cast<long long>(move.cover_id));
    update.exec();
    if (sqlite3_changes64(db.getHandle()) != expected)
        throw OrderNotAsLeft("the covers are no longer in the order the move left");
}

void place_moved_cover(sql::Connection& db, const OrderMove& move, int64_t value) {
    sql::Statement place(db, "UPDATE covers SET display_order = ? WHERE id = ?");
    place.bind(1, static_cast<long long>(value));
    place.bind(2, static_cast<long long>(move.cover_id));
    place.exec();
    if (sqlite3_changes64(db.getHandle()) != 1)
        throw OrderNotAsLeft("the moved cover is no longer there");
}

} // namespace

void apply_order_move(sql::Connection& db, const OrderMove& move, bool backwards) {
    if (move.shifted) {
        const int at = backwards ? move.to : move.from;
        const int to = backwards ? move.from : move.to;
        if (move_between_positions(db, at, to) != move.cover_id)
            throw OrderNotAsLeft("another cover stands where the moved one should");
        return;
    }
    if (!move.renumbered)
        throw OrderNotAsLeft("the move is not described");
    write_runs(db, move, backwards);
    place_moved_cover(db, move, backwards ? move.renumbered->moved_value : int64_t{move.to});
}

namespace {

uint64_t mixed(uint64_t value) {
    // splitmix64's finaliser: every bit of the input reaches every bit of the output.
    value ^= value >> 30;
    value *= 0xbf58476d1ce4e5b9ULL;
    value ^= value >> 27;
    value *= 0x94d049bb133111ebULL;
    return value ^ (value >> 31);
}

constexpr uint64_t kHashStart = 0xcbf29ce484222325ULL;

uint64_t whole_number_hash(int64_t value) {
    return mixed((kHashStart ^ SQLITE_INTEGER) ^ mixed(static_cast<uint64_t>(value)));
}

uint64_t row_hash(int64_t id, uint64_t value_hash) {
    return mixed(mixed(static_cast<uint64_t>(id)) + value_hash);
}

uint64_t value_hash(sqlite3_value* value) {
    const int type = sqlite3_value_type(value);
    if (type == SQLITE_INTEGER)
        return whole_number_hash(sqlite3_value_int64(value));
    uint64_t hash = kHashStart ^ static_cast<uint64_t>(type);
    if (type == SQLITE_NULL)
        return mixed(hash);
    // A fraction or a text: its bytes as stored (a fraction as its text).
    const auto* bytes = sqlite3_value_text(value);
    const int size = sqlite3_value_bytes(value);
    for (int i = 0; i < size; ++i)
        hash = (hash ^ bytes[i]) * 0x100000001b3ULL;
    return mixed(hash);
}

struct PrintSum {
    uint64_t sum = 0;
    uint64_t rows = 0;
};

// A sum of the rows' hashes, so that the order the rows are read in does not matter.
void print_step(sqlite3_context* context, int, sqlite3_value** arguments) {
    auto* print = static_cast<PrintSum*>(sqlite3_aggregate_context(context, sizeof(PrintSum)));
    if (print == nullptr) {
        sqlite3_result_error_nomem(context);
        return;
    }
    print->sum += row_hash(sqlite3_value_int64(arguments[0]), value_hash(arguments[1]));
    ++print->rows;
}

uint64_t finished(const PrintSum& print) {
    return print.sum ^ mixed(print.rows);
}

void print_final(sqlite3_context* context) {
    auto* print = static_cast<PrintSum*>(sqlite3_aggregate_context(context, 0));
    sqlite3_result_int64(context,
                         static_cast<sqlite3_int64>(finished(print ? *print : PrintSum{})));
}

} // namespace

void register_order_print(sql::Connection& db) {
    const int result = sqlite3_create_function_v2(
        db.getHandle(), "order_print", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY,
        nullptr, nullptr, print_step, print_final, nullptr);
    if (result != SQLITE_OK)
        throw StoreError(sqlite3_errmsg(db.getHandle()));
}

uint64_t order_print(sql::Connection& db) {
    sql::Statement print(db, "SELECT order_print(id, display_order) FROM covers");
    print.executeStep();
    return static_cast<uint64_t>(print.getColumn(0).getInt64());
}

uint64_t order_print(const std::vector<OrderedCover>& order, bool as_positions) {
    PrintSum print;
    for (size_t position = 0; position < order.size(); ++position) {
        const int64_t value =
            as_positions ? static_cast<int64_t>(position) : *order[position].value;
        print.sum += row_hash(order[position].id, whole_number_hash(value));
        ++print.rows;
    }
    return finished(print);
}

std::optional<int> place_from_guess(int count, int guess,
                                    const std::function<std::optional<bool>(int)>& before) {
    int low = 0;      // every one below comes before
    int high = count; // every one from here comes after
    // Asks of one place and narrows the range by the answer.
    const auto ask = [&](int asked) {
        const std::optional<bool> answer = before(asked);
        if (answer && *answer)
            low = asked + 1;
        else if (answer)
            high = asked;
        return answer;
    };
    guess = std::clamp(guess, 0, count);
    bool rightwards = false;
    if (guess < count) {
        const std::optional<bool> answer = ask(guess);
        if (!answer)
            return std::nullopt;
        rightwards = *answer;
    }
    for (int step = 1; low < high; step *= 2) {
        const std::optional<bool> answer =
            ask(rightwards ? std::min(high - 1, guess + step) : std::max(low, guess - step));
        if (!answer)
            return std::nullopt;
        if (*answer != rightwards)
            break; // the place lies between this question and the one before
    }
    while (low < high) {
        if (!ask(low + (high - low) / 2))
            return std::nullopt;
    }
    return low;
}
