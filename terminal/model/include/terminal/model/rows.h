#pragma once

// Row numbers of the three kinds a screen has, as types that do not mix: a row of the screen
// (0 its top line, the cursor's y), a row of a buffer's line list (0 its oldest line still
// kept) and a scroll-invariant row (a line list row plus the lines already dropped from the
// list, so it stays with its line while the scrollback is trimmed). A kind turns into another
// only through the buffer that relates them; `value()` leaves the types where a count or an
// index of another interface is wanted.

#include <compare>
#include <cstdint>

namespace brisel {

template <typename Kind>
class RowNumber {
public:
    constexpr explicit RowNumber(std::int64_t value) : value_(value) {}

    constexpr std::int64_t value() const { return value_; }

    friend constexpr auto operator<=>(RowNumber, RowNumber) = default;

    // Rows further down or up by a count; the distance between two rows of one kind.
    friend constexpr RowNumber operator+(RowNumber row, std::int64_t count) {
        return RowNumber(row.value_ + count);
    }
    friend constexpr RowNumber operator-(RowNumber row, std::int64_t count) {
        return RowNumber(row.value_ - count);
    }
    friend constexpr std::int64_t operator-(RowNumber a, RowNumber b) {
        return a.value_ - b.value_;
    }
    constexpr RowNumber& operator+=(std::int64_t count) {
        value_ += count;
        return *this;
    }
    constexpr RowNumber& operator-=(std::int64_t count) {
        value_ -= count;
        return *this;
    }
    constexpr RowNumber& operator++() {
        ++value_;
        return *this;
    }
    constexpr RowNumber& operator--() {
        --value_;
        return *this;
    }

private:
    std::int64_t value_;
};

/// A row of the screen: 0 is its top line.
using ScreenRow = RowNumber<struct ScreenRowKind>;
/// A row of a buffer's line list: 0 is the oldest line it still holds.
using BufferRow = RowNumber<struct BufferRowKind>;
/// A buffer row plus every line the list has dropped since the buffer began.
using ScrollInvariantRow = RowNumber<struct ScrollInvariantRowKind>;

} // namespace brisel
