#pragma once
// The cover order's values: whether they are the covers' positions, and a move of one cover
// described well enough to be taken back and made again without its recorded rows.

#include "modules/sqlite_connection.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

// The values a renumbering move replaced. Every cover but the moved one whose value after the
// move lies in a run's [first, last] had that value plus the run's delta before; the others kept
// theirs. Only an order of whole numbers, each greater than the one before, is described so.
struct OrderRenumbering {
    struct Run {
        int64_t first = 0;
        int64_t last = 0;
        int64_t delta = 0;
    };
    std::vector<Run> runs;
    int64_t moved_value = 0; // the moved cover's value before
};

// A move of one cover, as the store made it.
struct OrderMove {
    int64_t cover_id = 0;
    int from = 0;
    int to = 0; // where the cover stands after the move
    // Every value was its position, and only the covers between the two places moved by one.
    bool shifted = false;
    // Otherwise every value became its position; the values before, when they can be told in a
    // few runs.
    std::optional<OrderRenumbering> renumbered;
    // The order's prints (order_print) before and after the move, when the move read the order.
    std::optional<std::pair<uint64_t, uint64_t>> prints;
};

// Whether every cover's order value is its position (whole numbers from 0, each once), as far
// as it is known without looking: after a move, until the covers change.
bool order_values_known_positions(sql::Connection& conn);
// Notes, after a commit, that every order value is its position.
void note_order_values_are_positions(sql::Connection& conn);

// In an order whose values are its positions: the cover at `from` goes to `to` (both in range),
// the covers between shift by one; one transaction. Returns the moved cover's id.
int64_t move_between_positions(sql::Connection& conn, int from, int to);

// One cover of the order before a renumbering: its id and value as stored.
struct OrderedCover {
    int64_t id = 0;
    std::optional<int64_t> value; // absent when the stored value is no whole number
};
// Whether the order's values, read in cover order, are its positions.
bool are_positions(const std::vector<OrderedCover>& order);
// The renumbering that gives every cover of `after` (the order after the move) its position, or
// nothing when `before` (the order before it) is not whole numbers each greater than the last or
// the runs would be too many to be worth it.
std::optional<OrderRenumbering> describe_renumbering(const std::vector<OrderedCover>& before,
                                                     const std::vector<OrderedCover>& after,
                                                     int64_t moved_id);

// The order is not as a move expected it; raised inside the caller's transaction.
class OrderNotAsLeft : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Takes the move back (`backwards`) from the order it left, or makes it from the order it was
// made on, in the caller's transaction: a shift by one statement and the moved cover's place, a
// renumbering by one statement for its runs and the moved cover's value. Throws OrderNotAsLeft
// when the rows written are not the ones the move describes (the caller rolls back).
void apply_order_move(sql::Connection& conn, const OrderMove& move, bool backwards);

// Makes the SQL function that order_print needs known to the connection; once after opening.
void register_order_print(sql::Connection& conn);
// A print of the cover order: every cover's id and stored order value, whatever their order of
// storage. Equal orders give equal prints; another order gives another print but by a chance
// of one in 2^64. One pass over the covers.
uint64_t order_print(sql::Connection& conn);
// The print of the order as read (`as_positions`: with every value its position), without
// reading it again. Every value must be a whole number.
uint64_t order_print(const std::vector<OrderedCover>& order, bool as_positions);

// The place of an item among `count` others in order, where before(i) tells whether the i-th of
// them comes before it (true up to the place, false from it): asked outwards from `guess` in
// doubling steps until the place is bracketed, then by halving. A right guess costs two
// questions, a guess d places off about twice log2(d). Nothing when a question has no answer.
std::optional<int> place_from_guess(int count, int guess,
                                    const std::function<std::optional<bool>(int)>& before);
