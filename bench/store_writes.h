#pragma once
// The store's half of each edit in corvane_bench: the command or the undo step alone, through
// the store objects without a window, and the bounds the window's whole action keeps against it.

#include <QString>

#include <map>
#include <vector>

class MainWindow;

namespace bench {

// Medians of the store writes alone on the window's open collection, by the window action's
// name: "save an edited cover", "delete a cover", "reorder drop", "undo a delete", ...
std::map<QString, double> measure_store_writes(MainWindow& window, int repeats);

// One action of the window against its store write and its absolute bound.
struct Bounded {
    QString action;
    int covers = 0;
    double window_ms = 0;
    double store_ms = 0;    // 0 for an action without a store write
    double bound_ms = 0;    // the absolute bound at this size; 0 for none
    double bound_ratio = 0; // the bound on window / store; 0 for none
};

// Prints the bounds table and the growth of a save from 10,000 to 100,000 covers.
void print_bounds(const std::vector<Bounded>& rows);

} // namespace bench
