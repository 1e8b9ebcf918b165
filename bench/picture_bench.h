#pragma once
// The previews of a phone photo in corvane_bench: a photo taken upright against the same photo
// without orientation.

#include <QString>

#include <vector>

namespace bench {

struct PictureRow {
    QString action;
    double ms;
    double floor_ms;
};

// The previews of a phone photo taken upright (EXIF orientation 6), each against the same
// preview of the same photo without orientation: what turning it upright costs.
std::vector<PictureRow> measure_pictures();

} // namespace bench
