// The totals, positions and flags kept with the statistics' values, brought up to date value by
// value as covers' values are read again: after a change, the sums and the integrity checks
// cost what the change touched, not the size of the collection.

#include "modules/field_values.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

namespace {

constexpr double kExactLimit = 9007199254740992.0; // 2^53

// Adds (sign 1) or takes away (sign -1) the value's share of the totals.
void count_value(HeaderValues& values, const HeaderValues::Value& value, int sign) {
    if (value.header >= values.totals.size())
        return;
    HeaderValues::Totals& totals = values.totals[value.header];
    const auto step = [sign](size_t& count) { count = sign > 0 ? count + 1 : count - 1; };
    step(totals.values);
    if (value.number) {
        step(totals.numbers);
        totals.sum += sign * *value.number;
        if (*value.number != std::trunc(*value.number))
            step(values.fractional);
        if (sign > 0)
            values.magnitude += std::fabs(*value.number);
        else if (!values.magnitude_lost)
            values.magnitude -= std::fabs(*value.number);
        if (values.magnitude > kExactLimit)
            values.magnitude_lost = true;
    } else if (!value.blank) {
        step(values.unparsed);
    }
}

// Whether one cover holds two values of one header.
bool has_repeats(const HeaderValues& values, const std::vector<uint32_t>& positions) {
    std::set<size_t> headers;
    for (const uint32_t at : positions)
        if (!headers.insert(values.values[at].header).second)
            return true;
    return false;
}

void settle_flags(HeaderValues& values) {
    values.one_value_per_cover = values.covers_with_repeats.empty();
    // Sums kept by adding and taking away are exact only while every partial sum is.
    values.exact_in_any_order = values.fractional == 0 && !values.magnitude_lost;
}

// Works the sums out again once taking values away left them inexact.
void recount_sums(HeaderValues& values) {
    values.magnitude = 0.0;
    values.magnitude_lost = false;
    for (HeaderValues::Totals& totals : values.totals)
        totals.sum = 0.0;
    for (const HeaderValues::Value& value : values.values)
        if (value.number && value.header < values.totals.size()) {
            values.totals[value.header].sum += *value.number;
            values.magnitude += std::fabs(*value.number);
        }
    values.magnitude_lost = values.magnitude > kExactLimit;
}

} // namespace

void HeaderValues::RowIds::set(int64_t id, bool held) {
    if (id < 0 || id >= kMostIds) {
        all_held = all_held && !held;
        return;
    }
    const auto at = static_cast<size_t>(id);
    if (at >= bits.size()) {
        if (!held)
            return;
        // Ids grow with every value written: room for a good many more at once.
        bits.resize(std::min<size_t>(static_cast<size_t>(kMostIds), at + at / 2 + 1024));
    }
    bits[at] = held;
}

void count_all_values(HeaderValues& values) {
    values.totals.assign(values.headers.size(), HeaderValues::Totals{});
    values.unparsed = 0;
    values.magnitude = 0.0;
    values.magnitude_lost = false;
    values.fractional = 0;
    values.of_cover.clear();
    values.covers_with_repeats.clear();
    values.row_ids = HeaderValues::RowIds{};
    values.of_cover.reserve(values.values.size() / std::max<size_t>(values.headers.size(), 1));
    for (size_t at = 0; at < values.values.size(); ++at) {
        count_value(values, values.values[at], 1);
        values.of_cover[values.values[at].cover_id].push_back(static_cast<uint32_t>(at));
        values.row_ids.set(values.values[at].field_id, true);
    }
    for (const auto& [cover_id, positions] : values.of_cover)
        if (positions.size() > 1 && has_repeats(values, positions))
            values.covers_with_repeats.insert(cover_id);
    settle_flags(values);
}

// Each value goes by moving the last value into its place.
void remove_cover_values(HeaderValues& values, int64_t cover_id) {
    const auto found = values.of_cover.find(cover_id);
    if (found == values.of_cover.end())
        return;
    std::vector<uint32_t> positions = std::move(found->second);
    values.of_cover.erase(found);
    values.covers_with_repeats.erase(cover_id);
    // Sums that held fractions or went past the exact integers are worked out again once the
    // values that made them inexact are gone.
    const bool was_inexact = values.magnitude_lost || values.fractional > 0;
    // From the back, so that a value moved into a freed place is never one still to remove.
    std::sort(positions.rbegin(), positions.rend());
    for (const uint32_t at : positions) {
        count_value(values, values.values[at], -1);
        values.row_ids.set(values.values[at].field_id, false);
        const auto last = static_cast<uint32_t>(values.values.size() - 1);
        if (at != last) {
            values.values[at] = values.values[last];
            for (uint32_t& position : values.of_cover[values.values[at].cover_id])
                if (position == last)
                    position = at;
        }
        values.values.pop_back();
    }
    if (was_inexact && values.fractional == 0)
        recount_sums(values);
    settle_flags(values);
}

void count_new_values(HeaderValues& values, size_t first) {
    std::set<int64_t> covers;
    for (size_t at = first; at < values.values.size(); ++at) {
        count_value(values, values.values[at], 1);
        values.of_cover[values.values[at].cover_id].push_back(static_cast<uint32_t>(at));
        values.row_ids.set(values.values[at].field_id, true);
        covers.insert(values.values[at].cover_id);
    }
    for (const int64_t cover_id : covers)
        if (has_repeats(values, values.of_cover[cover_id]))
            values.covers_with_repeats.insert(cover_id);
    settle_flags(values);
}
