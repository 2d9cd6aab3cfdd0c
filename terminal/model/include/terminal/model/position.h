#pragma once

// A cell position in the screen or the scrollback, with its ordering.

#include <cstdint>
#include <string>

namespace brisel {

struct Position {
    enum class compareResult : std::uint8_t { before, after, equal };

    std::int64_t col = 0;
    std::int64_t row = 0;

    friend bool operator==(const Position&, const Position&) = default;

    // Row first, then column.
    static compareResult compare(const Position& a, const Position& b) {
        if (a.row != b.row) {
            return a.row < b.row ? compareResult::before : compareResult::after;
        }
        if (a.col != b.col) {
            return a.col < b.col ? compareResult::before : compareResult::after;
        }
        return compareResult::equal;
    }

    // "col=5 row=1"
    std::string description() const {
        return "col=" + std::to_string(col) + " row=" + std::to_string(row);
    }
};

} // namespace brisel
