// What a change did to the covers, for the main window's patch (see cover_patch.h).

#include "ui/cover_patch.h"

#include <algorithm>

std::optional<CoverPatch> CoverPatch::from_summary(const ChangeSummary& summary, bool undone,
                                                   bool order_step, std::optional<int64_t> focus) {
    CoverPatch patch;
    patch.removed = undone ? summary.covers_inserted : summary.covers_deleted;
    patch.placed = undone ? summary.covers_deleted : summary.covers_inserted;
    if (order_step) {
        // Every cover between the two places had its order value rewritten; only the moved one
        // changed its place among the others.
        if (!focus)
            return std::nullopt;
        patch.placed.push_back(*focus);
        return patch;
    }
    patch.changed = summary.covers_updated;
    patch.changed.insert(patch.changed.end(), summary.covers_with_values_changed.begin(),
                         summary.covers_with_values_changed.end());
    std::sort(patch.changed.begin(), patch.changed.end());
    patch.changed.erase(std::unique(patch.changed.begin(), patch.changed.end()),
                        patch.changed.end());
    return patch;
}
