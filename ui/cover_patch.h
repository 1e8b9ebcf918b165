#pragma once
// What a change did to the covers, as the main window needs it to bring its rows up to date
// without reading every cover again: the covers gone, the covers to place (new ones, or ones
// that moved in the order), the covers whose cells or picture changed, and a move by position.

#include "modules/store_changes.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

struct CoverPatch {
    std::vector<int64_t> removed;
    // Their rows are found from the store's order.
    std::vector<int64_t> placed;
    std::vector<int64_t> changed;
    // The row at `first` now stands at `second`; the moved cover's cells are unchanged.
    std::optional<std::pair<int, int>> moved;

    // What a step of the history changed, taken back (`undone`: the covers it inserted are
    // gone, those it deleted are back) or made again: the covers inserted, deleted and touched;
    // for a step of the order (a move), the place of the moved cover (`focus`) alone, as the
    // others keep their order among themselves. Nothing when that cover is not known.
    static std::optional<CoverPatch> from_summary(const ChangeSummary& summary, bool undone,
                                                  bool order_step, std::optional<int64_t> focus);
};
