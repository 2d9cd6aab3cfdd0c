/*
 * Builds a window size whose fields saturate at 16 bits.
 */
#include <algorithm>
#include <limits>

#include <terminal/process/window_size.h>

namespace brisel {

namespace {

std::uint16_t toField(long long value) {
    constexpr long long max = std::numeric_limits<std::uint16_t>::max();
    // Clamping first turns 70000 into 65535, where the bare cast gives 4464, and -5 into 0.
    return static_cast<std::uint16_t>(std::clamp(value, 0LL, max));
}

} // namespace

WindowSize WindowSize::clamped(long long rows, long long cols, long long pixelWidth,
                               long long pixelHeight) {
    return {toField(rows), toField(cols), toField(pixelWidth), toField(pixelHeight)};
}

} // namespace brisel
