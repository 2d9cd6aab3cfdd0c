#pragma once

#include <cstdint>

struct winsize; // NOLINT(readability-identifier-naming): the POSIX record

namespace brisel {

// The pseudo-terminal's window size, field for field the POSIX `winsize` record.
struct WindowSize {
    std::uint16_t rows = 0;
    std::uint16_t cols = 0;
    std::uint16_t pixelWidth = 0;
    std::uint16_t pixelHeight = 0;

    bool operator==(const WindowSize&) const = default;

    // Converts counts of any width, limiting each to the 16-bit range of the record.
    static WindowSize clamped(long long rows, long long cols, long long pixelWidth,
                              long long pixelHeight);
};

} // namespace brisel
