// Property: random wrapped content, narrowed and widened back, keeps every logical line's
// text, and the cursor and the display origin stay on the same text.
// Replay a failure with NERIM_REFLOW_SEED=<seed printed in the failure>;
// NERIM_REFLOW_SEED=random tries new seeds.

#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "buffer_fixture.h"

namespace brisel::test {
namespace {

bool isBlankEnd(const CharData& c) {
    return c.code == 0 && c.width == 1 && c.attribute.isDefault();
}

// The logical lines of the ring: wrapped groups joined, wide fillers and the blank left before
// a wide character at a row end skipped, trailing empty cells trimmed.
std::vector<std::string> logicalLines(Buffer& b) {
    std::vector<std::string> lines;
    for (std::int64_t row = 0; row < b.lines().count(); ++row) {
        BufferLine& line = b.lines().getLine(row);
        if (!line.isWrapped() || lines.empty()) {
            lines.emplace_back();
        }
        const bool last = row + 1 == b.lines().count() || !b.lines().getLine(row + 1).isWrapped();
        int end = last ? line.contentEnd() : b.cols();
        if (!last && isBlankEnd(line.cell(b.cols() - 1)) &&
            b.lines().getLine(row + 1).cell(0).width == 2) {
            end = b.cols() - 1;
        }
        for (int col = 0; col < end; ++col) {
            const CharData& c = line.cell(col);
            if (c.width == 0) {
                continue;
            }
            lines.back() += c.code == 0 ? std::string(".") : scalarText(c.code);
        }
    }
    for (auto& l : lines) {
        while (!l.empty() && l.back() == '.') {
            l.pop_back();
        }
    }
    return lines;
}

// Every line that claims to know its content end without a scan knows it right.
void expectKnownContentEndsRight(Buffer& b) {
    for (std::int64_t row = 0; row < b.lines().count(); ++row) {
        const BufferLine& line = b.lines().getLine(row);
        const auto known = line.cachedContentEnd();
        if (!known) {
            continue;
        }
        int end = 0;
        const auto cells = line.liveCells();
        for (int i = static_cast<int>(cells.size()) - 1; i >= 0; --i) {
            if (cells[static_cast<std::size_t>(i)].code != 0) {
                end = i + cells[static_cast<std::size_t>(i)].width;
                break;
            }
        }
        ASSERT_EQ(*known, end) << "row " << row;
    }
}

// Where a ring row sits in the logical text: the logical line index and the cell offset of
// the row's first cell within it.
struct TextPlace {
    std::size_t logicalLine = 0;
    std::string rowText;
    friend bool operator==(const TextPlace&, const TextPlace&) = default;
};

TextPlace placeOf(Buffer& b, std::int64_t ringRow) {
    TextPlace place;
    for (std::int64_t row = 1; row <= ringRow; ++row) {
        if (!b.lines().getLine(row).isWrapped()) {
            ++place.logicalLine;
        }
    }
    place.rowText = b.lines().getLine(ringRow).text(
        TrimRight::yes, 0, -1, SkipWideFiller::yes,
        [](const CharData& c) { return c.code == 0 ? std::string(".") : scalarText(c.code); });
    return place;
}

// The cursor as a place in the text: its logical line and the cell offset within it.
std::pair<std::size_t, std::int64_t> cursorPlace(Buffer& b) {
    const std::int64_t cursorRow = b.yBase() + b.y();
    std::int64_t head = cursorRow;
    while (head > 0 && b.lines().getLine(head).isWrapped()) {
        --head;
    }
    std::int64_t offset = b.x();
    for (std::int64_t row = head; row < cursorRow; ++row) {
        BufferLine& line = b.lines().getLine(row);
        const bool wideNext = b.lines().getLine(row + 1).cell(0).width == 2;
        offset += isBlankEnd(line.cell(b.cols() - 1)) && wideNext ? b.cols() - 1 : b.cols();
    }
    return {placeOf(b, head).logicalLine, offset};
}

// The logical lines up to the cursor's and the last one with text: empty rows below the
// cursor are screen space, which a resize may add or drop.
std::vector<std::string> textLines(Buffer& b) {
    auto lines = logicalLines(b);
    std::size_t keep = cursorPlace(b).first + 1;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!lines[i].empty()) {
            keep = std::max(keep, i + 1);
        }
    }
    lines.resize(std::min(keep, lines.size()));
    return lines;
}

// A fixed base seed keeps the test run repeatable; NERIM_REFLOW_SEED=random explores new
// seeds, and a number replays one.
std::uint64_t baseSeed() {
    const char* env = std::getenv("NERIM_REFLOW_SEED");
    if (env == nullptr) {
        return 20261219;
    }
    if (std::string_view(env) == "random") {
        return std::random_device{}();
    }
    return std::strtoull(env, nullptr, 10);
}

void fillRandomly(ScreenBuffer& s, std::mt19937_64& rng, bool withWide) {
    std::uniform_int_distribution<int> lineCount(1, 40);
    std::uniform_int_distribution<int> lineLength(0, 3 * s.b().cols());
    std::uniform_int_distribution<int> letter('a', 'z');
    std::uniform_int_distribution<int> percent(0, 99);
    const int lines = lineCount(rng);
    for (int i = 0; i < lines; ++i) {
        if (i > 0) {
            s.newline();
        }
        const int length = lineLength(rng);
        for (int k = 0; k < length; ++k) {
            const int p = percent(rng);
            if (withWide && p < 15) {
                s.printWide(U'\u4E00' + static_cast<char32_t>(p));
            } else if (p < 25) {
                s.print(" ");
            } else {
                s.print(std::string(1, static_cast<char>(letter(rng))));
            }
        }
    }
}

void checkRoundTrip(std::uint64_t seed, bool withWide) {
    SCOPED_TRACE("seed " + std::to_string(seed) + (withWide ? " (with wide characters)" : ""));
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<int> colsDist(6, 40);
    std::uniform_int_distribution<int> rowsDist(2, 12);
    const int cols = colsDist(rng);
    const int rows = rowsDist(rng);
    ScreenBuffer s(cols, rows, 2000);
    fillRandomly(s, rng, withWide);
    Buffer& b = s.b();
    // Views scrolled back into the history are checked too.
    std::uniform_int_distribution<int> scrolled(0, 3);
    if (scrolled(rng) == 0 && b.yBase() > 0) {
        b.setYDisp(std::uniform_int_distribution<std::int64_t>(0, b.yBase())(rng));
    }

    std::uniform_int_distribution<int> narrowDist(std::max(3, cols / 3), cols - 1);
    const int narrow = narrowDist(rng);

    // Sometimes the cursor stands inside its wrapped group, as when editing a long command,
    // in a group that still fits on the screen once narrowed.
    std::int64_t head = b.yBase() + b.y();
    while (head > b.yBase() && b.lines().getLine(head).isWrapped()) {
        --head;
    }
    const std::int64_t narrowedHeight =
        (b.yBase() + b.y() - head + 1) * ((cols + narrow - 1) / narrow + 1);
    if (scrolled(rng) == 0 && narrowedHeight <= rows) {
        const std::int64_t row =
            std::uniform_int_distribution<std::int64_t>(head, b.yBase() + b.y())(rng);
        const int end = row == b.yBase() + b.y() ? std::max(b.x(), 1) : b.cols() - 1;
        b.setY(static_cast<int>(row - b.yBase()));
        b.setX(std::uniform_int_distribution<int>(0, std::min(end, b.cols()) - 1)(rng));
    }
    expectKnownContentEndsRight(b);
    const auto before = textLines(b);
    const auto cursor = cursorPlace(b);
    const TextPlace origin = placeOf(b, b.yDisp());
    const bool following = b.yDisp() == b.yBase();

    SCOPED_TRACE("cols " + std::to_string(cols) + " rows " + std::to_string(rows) + " narrow " +
                 std::to_string(narrow));

    b.resize(narrow, rows);
    expectKnownContentEndsRight(b);
    ASSERT_EQ(textLines(b), before) << "after narrowing";
    EXPECT_EQ(cursorPlace(b), cursor) << "cursor after narrowing";
    if (following) {
        EXPECT_EQ(b.yDisp(), b.yBase());
    }

    b.resize(cols, rows);
    expectKnownContentEndsRight(b);
    ASSERT_EQ(textLines(b), before) << "after widening back";
    EXPECT_EQ(cursorPlace(b), cursor) << "cursor after widening back";
    EXPECT_EQ(placeOf(b, b.yDisp()), origin) << "display origin moved";
    EXPECT_GE(b.yDisp(), 0);
    EXPECT_LE(b.yDisp(), b.yBase());
    EXPECT_LT(b.y(), rows);
    EXPECT_EQ(b.lines().count() - b.yBase(), rows);
}

TEST(ReflowProperty, NarrowAndWidenBackKeepsTextCursorAndOrigin) {
    const std::uint64_t seed = baseSeed();
    for (std::uint64_t i = 0; i < 300; ++i) {
        checkRoundTrip(seed + i, false);
        if (HasFatalFailure() || HasFailure()) {
            return;
        }
    }
}

TEST(ReflowProperty, WideCharactersSurviveTheRoundTrip) {
    const std::uint64_t seed = baseSeed();
    for (std::uint64_t i = 0; i < 300; ++i) {
        checkRoundTrip(seed + i, true);
        if (HasFatalFailure() || HasFailure()) {
            return;
        }
    }
}

// Any sequence of width and height changes and back keeps the text and a consistent screen.
void checkResizeSequence(std::uint64_t seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    const int cols = std::uniform_int_distribution<int>(6, 40)(rng);
    const int rows = std::uniform_int_distribution<int>(2, 12)(rng);
    ScreenBuffer s(cols, rows, 5000);
    fillRandomly(s, rng, true);
    Buffer& b = s.b();
    if (std::uniform_int_distribution<int>(0, 2)(rng) == 0) {
        // The cursor moved up among the rows, as a full-screen program moves it.
        b.setY(std::uniform_int_distribution<int>(0, b.y())(rng));
        b.setX(std::uniform_int_distribution<int>(0, cols - 1)(rng));
    }
    const auto before = textLines(b);
    std::string steps;
    const int count = std::uniform_int_distribution<int>(1, 5)(rng);
    for (int i = 0; i <= count; ++i) {
        const int c = i == count ? cols : std::uniform_int_distribution<int>(3, 60)(rng);
        const int r = i == count ? rows : std::uniform_int_distribution<int>(1, 15)(rng);
        steps += " " + std::to_string(c) + "x" + std::to_string(r);
        b.resize(c, r);
        SCOPED_TRACE("resizes" + steps);
        ASSERT_EQ(b.cols(), c);
        ASSERT_EQ(b.rows(), r);
        ASSERT_GE(b.lines().count() - b.yBase(), r);
        ASSERT_GE(b.y(), 0);
        ASSERT_LT(b.y(), r);
        ASSERT_LE(b.x(), c);
        ASSERT_LE(b.yDisp(), b.yBase());
        ASSERT_EQ(b.tabStops().size(), static_cast<std::size_t>(c));
        expectKnownContentEndsRight(b);
        for (std::int64_t row = 0; row < b.lines().count(); ++row) {
            ASSERT_GE(b.lines().getLine(row).dataSize(), c) << row;
        }
    }
    SCOPED_TRACE("resizes" + steps);
    EXPECT_EQ(textLines(b), before);
}

TEST(ReflowProperty, ResizeSequencesKeepTheText) {
    const std::uint64_t seed = baseSeed();
    for (std::uint64_t i = 0; i < 300; ++i) {
        checkResizeSequence(seed + i);
        if (HasFatalFailure() || HasFailure()) {
            return;
        }
    }
}

// Narrowing a ring that overflows keeps exactly the newest rows of the rewrapped text: with
// single-width text every logical line becomes rows of the new width, and the ring holds the
// last `maxLength` of them.
void checkOverflowingNarrowing(std::uint64_t seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    const int cols = std::uniform_int_distribution<int>(8, 30)(rng);
    const int rows = std::uniform_int_distribution<int>(2, 8)(rng);
    const int scrollback = std::uniform_int_distribution<int>(0, 30)(rng);
    ScreenBuffer s(cols, rows, scrollback);
    std::uniform_int_distribution<int> length(0, 3 * cols);
    std::uniform_int_distribution<int> letter('a', 'z');
    const int lines = std::uniform_int_distribution<int>(20, 80)(rng);
    for (int i = 0; i < lines; ++i) {
        if (i > 0) {
            s.newline();
        }
        std::string text(static_cast<std::size_t>(length(rng)), ' ');
        for (auto& c : text) {
            c = static_cast<char>(letter(rng));
        }
        s.print(text);
    }
    Buffer& b = s.b();
    const int narrow = std::uniform_int_distribution<int>(3, cols - 1)(rng);
    SCOPED_TRACE("cols " + std::to_string(cols) + " rows " + std::to_string(rows) + " scrollback " +
                 std::to_string(scrollback) + " narrow " + std::to_string(narrow));
    std::vector<std::string> expected;
    for (const auto& line : logicalLines(b)) {
        std::size_t at = 0;
        do {
            expected.push_back(line.substr(at, static_cast<std::size_t>(narrow)));
            at += static_cast<std::size_t>(narrow);
        } while (at < line.size());
    }
    // Empty screen rows below the cursor are not text.
    const std::int64_t below = b.lines().count() - (b.yBase() + b.y()) - 1;
    expected.resize(expected.size() - static_cast<std::size_t>(below));
    b.resize(narrow, rows);
    auto got = s.allRows();
    const std::int64_t belowAfter = b.lines().count() - (b.yBase() + b.y()) - 1;
    for (std::int64_t i = 0; i < belowAfter; ++i) {
        ASSERT_EQ(got.back(), "") << "a row below the cursor holds text";
        got.pop_back();
    }
    // Every row the ring can hold is filled; none of the newest text is missing.
    const std::size_t room = static_cast<std::size_t>(b.lines().maxLength() - belowAfter);
    ASSERT_EQ(got.size(), std::min(expected.size(), room));
    EXPECT_EQ(got, std::vector<std::string>(
                       expected.end() - static_cast<std::ptrdiff_t>(got.size()), expected.end()));
    EXPECT_EQ(b.lines().count() - b.yBase(), rows);
    EXPECT_LT(b.y(), rows);
}

TEST(ReflowProperty, OverflowingNarrowingKeepsTheNewestRows) {
    const std::uint64_t seed = baseSeed();
    for (std::uint64_t i = 0; i < 300; ++i) {
        checkOverflowingNarrowing(seed + i);
        if (HasFatalFailure() || HasFailure()) {
            return;
        }
    }
}

} // namespace
} // namespace brisel::test
