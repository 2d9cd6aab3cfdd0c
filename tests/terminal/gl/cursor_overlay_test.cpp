// The cursor overlay: shapes by focus, style and blink phase, its place on double-width lines,
// wide characters and right-to-left rows, and the character redrawn under a block.

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "gl_fixture.h"

namespace brisel {
namespace {

// Feeds escape sequences to a small terminal screen, asks the renderer for the cursor's vertices
// and checks their count and position. The helper overlay() passes the whole visible screen as the
// frame's rows with the host's own cell and font measures, so a test varies just the scale and the
// blink phase. The sequences fed before it fix the cursor's style and cell, and the host's flags
// fix focus and text blinking. xSpan() reduces the vertices to their left and right edges.
class CursorOverlayTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(screen.renderer); }
    double cw() const { return screen.host->textLayout().cellDimension()->width; }
    double ch() const { return screen.host->textLayout().cellDimension()->height; }
    CursorOverlay overlay(double scale = 1, bool blinkOn = true) {
        const ScreenReader reader = screen.host->screen();
        const FontFacePtr& face = screen.host->textLayout().fontSet().normal;
        return screen.renderer->buildCursorOverlay(
            {reader.topRow(), reader.topRow(), reader.topRow() + reader.rows() - 1, scale, cw(),
             ch(), face->descent(), face->leading(), blinkOn});
    }
    // The first vertex seeds both ends, so the list must not be empty.
    static std::pair<float, float> xSpan(const std::vector<ColorVertex>& v) {
        float lo = v[0].position[0];
        float hi = lo;
        for (const ColorVertex& p : v) {
            lo = std::min(lo, p.position[0]);
            hi = std::max(hi, p.position[0]);
        }
        return {lo, hi};
    }

    testing::GlScreen screen{20, 4};
};

TEST_F(CursorOverlayTest, AHiddenOrScrolledOutCursorDrawsNothing) {
    screen.host->feed("\x1b[?25l");
    EXPECT_TRUE(overlay().colorVertices.empty());
    screen.host->feed("\x1b[?25h");
    const ScreenReader reader = screen.host->screen();
    const auto out = screen.renderer->buildCursorOverlay(
        {reader.topRow(), reader.topRow() + 1, reader.topRow() + 3, 1, cw(), ch(), 3, 0, true});
    EXPECT_TRUE(out.colorVertices.empty()) << "row 0 is outside the frame's rows";
}

TEST_F(CursorOverlayTest, FocusAndBlinkDecideTheShape) {
    screen.host->feed("\x1b[1 q"); // blinking block
    screen.host->focused = false;
    for (const bool phase : {true, false}) {
        const auto hollow = overlay(1, phase);
        // A filled rectangle takes two triangles, six vertices, so the outline's four sides give 4
        // × 6 = 24.
        EXPECT_EQ(hollow.colorVertices.size(), 24u) << "four bands in every phase";
        EXPECT_TRUE(hollow.glyphVerticesGray.empty());
    }
    // The host is still unfocused here: turning tracking off is what brings back the filled block,
    // and with it the blinking.
    screen.host->tracksFocus = false;
    EXPECT_EQ(overlay(1, true).colorVertices.size(), 6u) << "filled without focus tracking";
    EXPECT_TRUE(overlay(1, false).colorVertices.empty()) << "a blinking cursor in its off phase";
    screen.host->feed("\x1b[2 q"); // steady block
    EXPECT_EQ(overlay(1, false).colorVertices.size(), 6u);
}

TEST_F(CursorOverlayTest, ThinShapesAreAtLeastOnePixel) {
    screen.host->feed("\x1b[6 q"); // steady bar
    // At half scale a thin stroke could fall below one device pixel; the bar is held at exactly
    // one.
    const auto bar = overlay(0.5);
    ASSERT_EQ(bar.colorVertices.size(), 6u);
    const auto [lo, hi] = xSpan(bar.colorVertices);
    EXPECT_FLOAT_EQ(hi - lo, 1);
    screen.host->focused = false;
    const auto hollow = overlay(0.5);
    ASSERT_EQ(hollow.colorVertices.size(), 24u);
    // Vertices 0 and 2 lie on opposite horizontal edges of the first band, so their difference is
    // its thickness.
    EXPECT_FLOAT_EQ(hollow.colorVertices[2].position[1] - hollow.colorVertices[0].position[1], 1);
}

TEST_F(CursorOverlayTest, ADoubleWidthLineDoublesTheColumn) {
    // The cursor goes to column 4, counted from one, which is logical column 3; with each column
    // two cells wide the block starts at 3 × 2 = 6 cells.
    screen.host->feed("\x1b#6abcd\x1b[1;4H\x1b[2 q");
    const auto out = overlay();
    const auto [lo, hi] = xSpan(out.colorVertices);
    EXPECT_NEAR(lo, 6 * cw(), 1e-3);
    EXPECT_NEAR(hi - lo, 2 * cw(), 1e-3);
}

TEST_F(CursorOverlayTest, AWideCharacterGetsACursorOverBothCells) {
    screen.host->feed("\xe4\xb8\xad\x1b[1;1H\x1b[2 q");
    const auto out = overlay();
    const auto [lo, hi] = xSpan(out.colorVertices);
    EXPECT_NEAR(hi - lo, 2 * cw(), 1e-3);
    EXPECT_EQ(out.glyphVerticesGray.size(), 6u) << "the character in the caret text colour";
    EXPECT_EQ(out.glyphVerticesGray[0].color, cellColor(screen.host->caretText));
}

TEST_F(CursorOverlayTest, ABlinkingCellInItsOffPhaseShowsAnEmptyBlock) {
    screen.host->feed("\x1b[5mX\x1b[0m\x1b[1;1H\x1b[2 q");
    // This is the phase of blinking text, apart from the cursor's own: overlay() still passes the
    // cursor phase as on, so the steady block stays while its character goes.
    screen.host->blinkVisible = false;
    const auto out = overlay();
    EXPECT_EQ(out.colorVertices.size(), 6u);
    EXPECT_TRUE(out.glyphVerticesGray.empty());
}

TEST_F(CursorOverlayTest, APowerlineSeparatorIsDrawnFromTheAtlasClippedToTheBlock) {
    screen.host->feed("\xee\x82\xb0\x1b[1;1H\x1b[2 q");
    const auto out = overlay(2);
    ASSERT_EQ(out.glyphVerticesGray.size(), 6u);
    for (const GlyphVertex& v : out.glyphVerticesGray) {
        // The cursor is in column 0, so at scale 2 the block runs from 0 to 2 × cw() pixels; the
        // small margin allows for float rounding.
        EXPECT_GE(v.position[0], 0);
        EXPECT_LE(v.position[0], cw() * 2 + 1e-3);
    }
}

TEST_F(CursorOverlayTest, OnARightToLeftRowTheCursorSitsOnTheVisualCell) {
    // A right-to-left paragraph: logical column 0 is shown far from the left edge.
    screen.host->feed("\xd7\x90\xd7\x91\xd7\x92\x1b[1;1H\x1b[2 q");
    const BufferRow row = screen.host->screen().screenRow(0).bufferRow;
    const RowVisualOrder order =
        screen.host->textLayout().visualOrder(row, 20, screen.host->screen());
    ASSERT_TRUE(order.layout());
    const int visual = order.visualColumn(0);
    // If the visual column were 0 too, a cursor placed by its logical column would pass as well.
    ASSERT_NE(visual, 0);
    const auto out = overlay();
    EXPECT_NEAR(xSpan(out.colorVertices).first, visual * cw(), 1e-3);
}

TEST_F(CursorOverlayTest, TheBlockRedrawsTheRowsOwnGlyphForATextPresentationEmoji) {
    // U+263A takes U+FE0F on the row; the block must show the same glyph.
    screen.host->feed("\xe2\x98\xba\x1b[1;1H\x1b[2 q");
    const RowDrawData row = screen.row(0);
    const auto out = overlay();
    ASSERT_EQ(row.glyphCellsColor.size() + row.glyphCellsGray.size(), 1u);
    const bool colour = row.glyphCellsColor.size() == 1;
    EXPECT_EQ(out.glyphVerticesColor.empty(), !colour);
    EXPECT_EQ(out.glyphVerticesGray.empty(), colour);
    const TextCell& cell = colour ? row.glyphCellsColor[0] : row.glyphCellsGray[0];
    const auto& vertices = colour ? out.glyphVerticesColor : out.glyphVerticesGray;
    ASSERT_FALSE(vertices.empty());
    for (const GlyphVertex& v : vertices) {
        // Staying inside the row glyph's atlas rectangle ties the block to that glyph; a range is
        // checked because clipping to the block may cut the edges.
        EXPECT_GE(v.texCoord[0], cell.texOrigin[0] - 1e-6);
        EXPECT_LE(v.texCoord[0], cell.texOrigin[0] + cell.texSize[0] + 1e-6);
    }
}

TEST_F(CursorOverlayTest, TheBlinkTickFlipsThePhaseAndRedraws) {
    const int before = screen.host->redraws;
    // The phase begins on, so a single tick must turn it off and ask for one redraw.
    screen.renderer->cursorBlinkTick();
    EXPECT_FALSE(screen.renderer->cursorBlinkOn());
    EXPECT_EQ(screen.host->redraws, before + 1);
}

} // namespace
} // namespace brisel
