// The frame build and its row cache: which changes rebuild which rows, and what each
// buffering mode returns.

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "../emulator/terminal_test_access.h"
#include "gl_fixture.h"

namespace brisel {
namespace {

// Fills a four-row screen with four short lines, builds frames from it and reads how many rows
// each build had to make. In the per-row mode a build returns one entry for each visible row, with
// a buffer kept between frames; in the aggregated mode it returns a single frame of merged lists
// and no rows. A test typically builds once to fill the row cache, changes one thing and builds
// again, so the count and the buffers' identity show what the cache kept.
class FrameDrawDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(screen.renderer);
        screen.host->feed("one\r\ntwo\r\nthree\r\nfour");
    }
    int built() const { return screen.renderer->rowsBuiltLastFrame(); }
    // Buffer rows move on with scrolling, so the mapping has to be asked for again after output
    // that scrolls.
    BufferRow bufferRow(int s) const { return screen.host->screen().screenRow(s).bufferRow; }

    testing::GlScreen screen{20, 4};
};

TEST_F(FrameDrawDataTest, AnUnchangedScreenReusesEveryRowAndItsBuffers) {
    const DrawData first = screen.build();
    EXPECT_EQ(built(), 4);
    ASSERT_EQ(first.rows.size(), 4u);
    EXPECT_FALSE(first.frame);
    const DrawData second = screen.build();
    EXPECT_EQ(built(), 0);
    ASSERT_EQ(second.rows.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        // The same buffer object, not an equal one, shows that the row came from the cache.
        EXPECT_EQ(second.rows[i].glyphGrayBuffer, first.rows[i].glyphGrayBuffer) << i;
    }
    EXPECT_EQ(second.rows[0].glyphGrayCount, 3);
    // Records go into the buffer back to back, 48 bytes a text cell.
    ASSERT_TRUE(second.rows[0].glyphGrayBuffer);
    EXPECT_EQ(second.rows[0].glyphGrayBuffer->length(), 3u * sizeof(TextCell));
    EXPECT_FALSE(second.rows[0].backgroundBuffer) << "an empty list has no buffer";
}

TEST_F(FrameDrawDataTest, AChangedLineRebuildsOnlyItsRow) {
    screen.build();
    screen.host->feed("\x1b[2;1HTWO");
    screen.build();
    EXPECT_EQ(built(), 1);
    // A dirty range outside the visible rows rebuilds nothing; one inside rebuilds its rows.
    screen.host->dirtyRange = std::pair{bufferRow(3) + 10, bufferRow(3) + 20};
    screen.build();
    EXPECT_EQ(built(), 0);
    // No text has changed here; the marks alone force the rebuild, and both ends of the range
    // count.
    screen.host->dirtyRange = std::pair{bufferRow(0), bufferRow(1)};
    screen.build();
    EXPECT_EQ(built(), 2);
    EXPECT_FALSE(screen.host->dirtyRange) << "the build takes the range";
}

TEST_F(FrameDrawDataTest, AnotherLineObjectAtARowRebuildsItEvenWithTheSameGeneration) {
    screen.build();
    Buffer& buffer = TerminalTestAccess::buffer(screen.host->emulator());
    const std::int64_t r = bufferRow(1).value();
    const BufferLine& old = buffer.lineAt(r);
    auto copy = BufferLine::initCopy(old);
    // Raises the copy's generation by the difference so that it equals the old line's; the cache
    // can then tell the two apart by the object but not by the number.
    copy->advanceGeneration(old.generation() - copy->generation());
    ASSERT_EQ(copy->generation(), old.generation());
    buffer.lines().setLine(r, copy);
    screen.build();
    EXPECT_EQ(built(), 1);
}

// A one-line scroll used to drop the whole cache (the scroll position was part of the
// signature); the lines that stay on the screen now keep their lists, drawn one row higher.
TEST_F(FrameDrawDataTest, ScrollingByOneLineBuildsOnlyTheNewRow) {
    const double cellHeight = screen.host->textLayout().cellDimension()->height;
    struct Case {
        const char* name;
        double scale;
        GlBufferingMode mode;
        int built;
    };
    // The half-pixel scale makes a cell a whole number of pixels and a half high: for a cell
    // height of 16 it is (16 + 0.5) / 16 = 1.03125, so scrolling one line moves the rows by 16.5
    // pixels.
    const Case cases[] = {
        {"whole pixels", 1, GlBufferingMode::perRowPersistent, 1},
        {"twice the scale", 2, GlBufferingMode::perRowPersistent, 1},
        // Half a pixel cannot move rounded positions: every row is built again.
        {"half pixels", (std::floor(cellHeight) + 0.5) / cellHeight,
         GlBufferingMode::perRowPersistent, 4},
        {"aggregated", 1, GlBufferingMode::perFrameAggregated, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        screen.host->bufferingMode = c.mode;
        const DrawData before = screen.build(c.scale);
        const BufferRow top = screen.host->screen().topRow();
        screen.host->feed("\r\nnext");
        ASSERT_EQ(screen.host->screen().topRow(), top + 1);
        const DrawData after = screen.build(c.scale);
        EXPECT_EQ(built(), c.built);
        if (c.built == 1) {
            ASSERT_EQ(after.rows.size(), 4u);
            // Row i now holds the line that was at i + 1. Its buffer is unchanged and its offset
            // grows by one cell height in pixels, while the newly built bottom row starts at 0.
            for (std::size_t i = 0; i < 3; ++i) {
                EXPECT_EQ(after.rows[i].glyphGrayBuffer, before.rows[i + 1].glyphGrayBuffer);
                EXPECT_FLOAT_EQ(after.rows[i].rowOffset,
                                before.rows[i + 1].rowOffset +
                                    static_cast<float>(cellHeight * c.scale));
            }
            EXPECT_EQ(after.rows[3].rowOffset, 0.0f);
        }
    }
}

TEST_F(FrameDrawDataTest, EveryChangeOfTheSignatureDropsTheCache) {
    struct Change {
        const char* name;
        std::function<void(testing::GlScreen&)> apply;
    };
    // The changes run in order on one screen and add up: leaving the alternate screen relies on
    // having entered it.
    const std::vector<Change> changes = {
        {"alternate screen", [](auto& s) { s.host->feed("\x1b[?1049h"); }},
        {"back to normal", [](auto& s) { s.host->feed("\x1b[?1049l"); }},
        {"kitty image off screen",
         [](auto& s) {
             // Action t only transmits: the image is stored without being placed on the screen,
             // and the cache is still dropped.
             s.host->feed(testing::kittyCommand("a=t,f=32,s=1,v=1,i=4,q=2", "AAAAAA=="));
         }},
        {"view size", [](auto& s) { s.host->bounds.rwidth() += 1; }},
        {"bidi policy", [](auto& s) { s.host->policy = BidiHostPolicy::legacyLeftToRight; }},
    };
    screen.build();
    for (const Change& change : changes) {
        change.apply(screen);
        screen.build();
        EXPECT_EQ(built(), 4) << change.name;
        // A second build without a change shows that the new signature was stored, so the drop
        // happens once.
        screen.build();
        EXPECT_EQ(built(), 0) << change.name;
    }
    screen.renderer->buildFrameDrawData(2);
    EXPECT_EQ(built(), 4) << "scale";
}

TEST_F(FrameDrawDataTest, ANanFieldNeverMatches) {
    // NaN compares unequal to itself, so the stored signature cannot match, even with nothing
    // changed between the builds.
    screen.host->bounds.setWidth(std::numeric_limits<double>::quiet_NaN());
    screen.build();
    screen.build();
    EXPECT_EQ(built(), 4);
}

TEST_F(FrameDrawDataTest, ModeSwitchesKeepTheRowsData) {
    const DrawData persistent = screen.build();
    screen.host->bufferingMode = GlBufferingMode::perFrameAggregated;
    const DrawData aggregated = screen.build();
    EXPECT_EQ(built(), 0);
    EXPECT_TRUE(aggregated.rows.empty());
    ASSERT_TRUE(aggregated.frame);
    EXPECT_EQ(aggregated.frame->glyphCellsGray.size(), 3u + 3u + 5u + 4u);
    for (const auto& [row, entry] : screen.renderer->rowCache()) {
        // Leaving the per-row mode gives up the buffers but keeps the lists they are made from.
        EXPECT_FALSE(entry.buffers) << row.value();
        EXPECT_TRUE(entry.data) << row.value();
    }
    screen.host->bufferingMode = GlBufferingMode::perRowPersistent;
    const DrawData again = screen.build();
    EXPECT_EQ(built(), 0) << "buffers are remade from the kept data";
    ASSERT_EQ(again.rows.size(), 4u);
    EXPECT_TRUE(again.rows[0].glyphGrayBuffer);
    EXPECT_NE(again.rows[0].glyphGrayBuffer, persistent.rows[0].glyphGrayBuffer);
}

TEST_F(FrameDrawDataTest, ABufferThatCannotBeMadeIsTriedAgain) {
    screen.gl.device()->setOptions({.failBufferCreation = true});
    const DrawData failed = screen.build();
    ASSERT_EQ(failed.rows.size(), 4u);
    EXPECT_FALSE(failed.rows[0].glyphGrayBuffer);
    // The count falls to 0 along with the missing buffer, so the row offers no glyphs to draw.
    EXPECT_EQ(failed.rows[0].glyphGrayCount, 0);
    screen.gl.device()->setOptions({});
    const DrawData retried = screen.build();
    EXPECT_EQ(built(), 0) << "the row's data was kept";
    ASSERT_TRUE(retried.rows[0].glyphGrayBuffer);
    EXPECT_EQ(retried.rows[0].glyphGrayCount, 3);
}

TEST_F(FrameDrawDataTest, AViewThatIsGoneDrawsNothing) {
    screen.build();
    // After this the fixture's bufferRow() must not be called, since it reads through the host.
    screen.host.reset();
    const DrawData data = screen.build();
    EXPECT_TRUE(data.rows.empty());
    EXPECT_FALSE(data.frame);
    EXPECT_TRUE(data.cursorColorVertices.empty());
}

TEST_F(FrameDrawDataTest, AnAtlasGrowthDuringTheBuildCachesNothingMore) {
    GlyphAtlas& gray = screen.renderer->caches().grayscaleAtlas();
    // Leave no room: the first glyph of the frame makes the atlas grow.
    ASSERT_TRUE(gray.allocate(gray.size() - 2, gray.size() - 2));
    screen.build();
    EXPECT_TRUE(screen.renderer->caches().atlasInvalidatedDuringBuild());
    // Rows built around a growth may point at old places in the atlas, so none is kept.
    EXPECT_TRUE(screen.renderer->rowCache().empty());
    // The flag outlasts the build; it is lowered here before the next one, whose rows are cached
    // again.
    screen.renderer->caches().clearAtlasInvalidated();
    screen.build();
    EXPECT_EQ(built(), 4);
    EXPECT_EQ(screen.renderer->rowCache().size(), 4u);
}

} // namespace
} // namespace brisel
