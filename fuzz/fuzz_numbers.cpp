// The decimal parser and the number writers as a round trip: whatever parses is finite, and what
// either writer makes of a finite number parses back to that number.

#include "modules/numbers.h"

#include <QString>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

bool same(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void round_trip(double value) {
    if (!std::isfinite(value)) {
        if (parse_decimal(format_number(value)))
            std::abort(); // "nan" and "inf" are no numbers
        return;
    }
    // format_number keeps every bit, the sign of zero included.
    const std::optional<double> back = parse_decimal(format_number(value));
    if (!back || !same(*back, value))
        std::abort();
    // format_number_plain writes a whole number plainly, and zero as "0" whatever its sign.
    const std::optional<double> plain = parse_decimal(format_number_plain(value));
    if (!plain || *plain != value || (value != 0.0 && !same(*plain, value)))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (const std::optional<double> parsed = parse_decimal(text)) {
        if (!std::isfinite(*parsed))
            std::abort();
        round_trip(*parsed);
    }
    // The first eight bytes as a double: every bit pattern, subnormals and NaNs included.
    if (size >= sizeof(double)) {
        double value = 0.0;
        std::memcpy(&value, data, sizeof value);
        round_trip(value);
    }
    return 0;
}
