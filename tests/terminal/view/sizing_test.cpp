// Sizing, the scroll bar's share of the width, font changes under a running program and the
// CSI 14 t / 16 t reports at fractional scales.
#include <QScrollBar>
#include <QStyle>

#include <support/case_names.h>

#include "view_fixture.h"

namespace brisel::testing {
namespace {

using namespace std::chrono_literals;
using nerim::test::PrintTo; // NOLINT(misc-unused-using-decls)

class Sizing : public ViewFixture {};

// DejaVu Sans Mono at 11 px has 7 px cells at scale 1 (advance 0.602 em, whole pixels).
TEST_F(Sizing, ColumnsLeaveTheStylesScrollBarWidth) {
    TerminalView& view = makeView({800, 300}, 11);
    ASSERT_EQ(view.cellDimension()->width, 7.0);
    // The width comes from the style in use, so the expected column count holds whatever style the
    // test runs under.
    const int bar =
        view.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &view.scroller());
    EXPECT_EQ(view.scrollerExtent(), bar);
    // Integer division drops a column that would fit only in part.
    EXPECT_EQ(view.emulator().cols(), (800 - bar) / 7);
    // With the bar hidden the full width counts: 800 / 7 is 114 columns, which fill 798 px and
    // leave 2 over.
    view.scroller().hide();
    EXPECT_TRUE(view.resizeToFitBounds());
    EXPECT_EQ(view.emulator().cols(), 800 / 7);
    ASSERT_FALSE(owner_->sizes.empty());
    EXPECT_EQ(owner_->sizes.back().first, 114);
    EXPECT_EQ(view.optimalFrameSize().width(), 114 * 7);
    // A second fit to the same bounds finds the grid unchanged, so it returns false and the owner
    // hears nothing.
    const auto reports = owner_->sizes.size();
    EXPECT_FALSE(view.resizeToFitBounds());
    EXPECT_EQ(owner_->sizes.size(), reports);
}

TEST_F(Sizing, AZeroSizeKeepsTheGrid) {
    TerminalView& view = makeView({640, 300});
    const auto cols = view.emulator().cols();
    // A size without area is refused before it can reach the emulator, so the program keeps its
    // columns.
    EXPECT_FALSE(view.processSizeChange({0, 0}));
    EXPECT_EQ(view.emulator().cols(), cols);
}

TEST_F(Sizing, AFontChangeKeepsTheProgramsModesAndReportsTheSize) {
    TerminalView& view = makeView({640, 400}, 13);
    // What a full-screen editor sets up: a scroll region, origin and insert modes, an attribute.
    feed("\x1b[?1049h\x1b[2;10r\x1b[?6h\x1b[4h\x1b[1;31m");
    // Read after the feed, so it holds bold and red in the buffer that ?1049h made current; a
    // terminal reset during the font change would lose it.
    const Attribute attribute = view.emulator().buffer().curAttr();
    // Drops sizes reported while the view was set up, so that back() below can only come from the
    // font change.
    owner_->sizes.clear();
    view.setFont(dejaVuMono(16));
    EXPECT_TRUE(view.emulator().insertMode());
    EXPECT_TRUE(view.emulator().originMode());
    EXPECT_EQ(view.emulator().buffer().curAttr(), attribute);
    ASSERT_FALSE(owner_->sizes.empty());
    EXPECT_EQ(owner_->sizes.back().first, view.emulator().cols());
    EXPECT_EQ(owner_->sizes.back().second, view.emulator().rows());
}

// One run of the report test. The name becomes the test's suffix, so it must be unique and keep to
// letters, digits and underscores.
struct ScaleCase {
    const char* name;
    double scale;
    bool eightBit;
};

class WindowReports : public ViewFixture, public ::testing::WithParamInterface<ScaleCase> {
protected:
    // Gives the fixture the scale of the current case; the test first asserts that the view has
    // really taken it.
    double scaleFactor() const override { return GetParam().scale; }
};

TEST_P(WindowReports, CellSizeEqualsCellPixelSizeAndTheTextAreaIsRounded) {
    TerminalView& view = makeView({640, 400}, 13);
    ASSERT_DOUBLE_EQ(view.backingScale(), GetParam().scale);
    if (GetParam().eightBit) {
        feed("\x1b G"); // S8C1T: 8-bit controls in replies
    }
    // From here on sentText() holds only the two replies.
    owner_->sends.clear();
    feed("\x1b[16t\x1b[14t");
    const auto [cellWidth, cellHeight] = view.cellPixelSize();
    const CellSize cell = *view.cellDimension();
    const double scale = GetParam().scale;
    // The product is rounded once, at the end. Rounding each row first would multiply the error:
    // 0.4 px a row over 25 rows is already 10 px.
    const auto textHeight =
        std::llround(static_cast<double>(view.emulator().rows()) * cell.height * scale);
    const auto textWidth =
        std::llround(static_cast<double>(view.emulator().cols()) * cell.width * scale);
    // In 8-bit mode the introducer is the single byte 0x9b in place of ESC [.
    const std::string csi = GetParam().eightBit ? std::string("\x9b") : std::string("\x1b[");
    // The replies come in the order of the requests, 16 t answered by 6 and 14 t by 4, and each
    // gives the height before the width.
    EXPECT_EQ(owner_->sentText(),
              csi + "6;" + std::to_string(cellHeight) + ";" + std::to_string(cellWidth) + "t" +
                  csi + "4;" + std::to_string(textHeight) + ";" + std::to_string(textWidth) + "t");
}

// The fractional scales are where rounding can make cell and text area disagree; the 8-bit replies
// are tried at one fractional and one whole scale.
INSTANTIATE_TEST_SUITE_P(Scales, WindowReports,
                         ::testing::Values(ScaleCase{"scale_1", 1.0, false},
                                           ScaleCase{"scale_1_25", 1.25, false},
                                           ScaleCase{"scale_1_5", 1.5, false},
                                           ScaleCase{"scale_2", 2.0, false},
                                           ScaleCase{"scale_1_25_8bit", 1.25, true},
                                           ScaleCase{"scale_2_8bit", 2.0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace brisel::testing
