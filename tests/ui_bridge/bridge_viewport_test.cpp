// The view's measured size published as resizes at the test server: device-pixel sizes, their
// limits, the lease, and terminals resized while hidden.
#include <cmath>
#include <cstdlib>

#include <support/case_names.h>

#include "bridge_fixture.h"

namespace nerim::test {
namespace {

using test::PrintTo; // NOLINT(misc-unused-using-decls): found by GoogleTest

// DejaVu Sans Mono at this size has cells of 8 by 16 pixels at a device-pixel ratio of 1.
constexpr double pinnedFontSize = 13.0;

// Rows come first here, while resizeViewTo and sizeChanged take columns first: Resize{24, 80, 640,
// 384} is 80 columns by 24 rows. The defaulted comparison lets whole lists be compared and equal
// entries be counted.
struct Resize {
    std::uint32_t rows, cols, pixelWidth, pixelHeight;
    friend bool operator==(const Resize&, const Resize&) = default;
    friend void PrintTo(const Resize& r, std::ostream* out) {
        *out << r.rows << "x" << r.cols << " (" << r.pixelWidth << "x" << r.pixelHeight << ")";
    }
};

// Tests built on this change the view's size, call drain, and then read resizes to see what the
// server got. Without the drain a resize could still be under way, and a check that nothing was
// sent would prove nothing.
class BridgeViewport : public BridgeFixture {
protected:
    void SetUp() override {
        BridgeFixture::SetUp();
        // Set before a test makes its bridges, so that their views measure cells with the pinned
        // font from the start.
        preferences_->setFontSize(pinnedFontSize);
    }

    // Takes the resizes out of the commands the server has received so far, in their order, so
    // back() is the latest. It does not wait.
    std::vector<Resize> resizes(const std::string& attachmentID) const {
        std::vector<Resize> all;
        for (const auto& command : commands(attachmentID)) {
            if (command.has_resize()) {
                const auto& r = command.resize();
                all.push_back({r.rows(), r.cols(), r.pixel_width(), r.pixel_height()});
            }
        }
        return all;
    }

    // Every command the bridge sent before now has reached the server: a marker input sent
    // after them arrives after them on the same stream.
    void drain(NerimTerminalBridge& bridge, const std::string& attachmentID) {
        // The counter gives every drain its own text, "#1", then "#2", so the marker of an earlier
        // call cannot satisfy a later one. The marker travels as terminal input, so the bridge
        // must be allowed to send input.
        const std::string marker = "#" + std::to_string(++markers_);
        bridge.terminalView().insertText(marker);
        ASSERT_TRUE(waitFor([&] {
            return inputReceived(attachmentID).find(marker) != std::string::npos;
        })) << marker;
    }

    // Lays the window out so that the view holds exactly `cols` by `rows` cells.
    void resizeViewTo(NerimNativeTerminalView& view, int cols, int rows) {
        // The cell size is read without a check, so the view must have been measured already; call
        // this after the window is shown.
        const auto cell = *view.cellDimension();
        // The width left over beside the columns tells whether room is kept for the scroll bar.
        // With 80 columns of 8 pixels, a view 655 wide leaves 15; if the bar's extent is 15, it is
        // added to the wanted width, and with less left over nothing is.
        const int bar =
            view.width() - static_cast<int>(static_cast<double>(view.emulator().cols()) *
                                            cell.width) >=
                    view.scrollerExtent()
                ? view.scrollerExtent()
                : 0;
        // Half a cell is added each way so that rounding cannot tip the count. For 80 by 24 cells
        // of 8 by 16 the target is 644 by 392 plus any bar: more than the 640 needed for 80
        // columns, less than the 648 that would make 81.
        const QSize wanted(static_cast<int>(std::ceil((cols + 0.5) * cell.width)) + bar,
                           static_cast<int>(std::ceil((rows + 0.5) * cell.height)));
        // Only the window can be resized directly, so it changes by the difference between the
        // wanted and the present view size, which leaves the space around the view as it is.
        window_->resize(window_->size() + wanted - view.size());
        // Waits for the emulator's grid and not the widget's size, since the grid is what the
        // tests compare with the published rows and columns.
        ASSERT_TRUE(waitFor([&] {
            return static_cast<int>(view.emulator().cols()) == cols &&
                   static_cast<int>(view.emulator().rows()) == rows;
        })) << view.emulator().cols()
            << "x" << view.emulator().rows();
    }

    // Does the whole setup for a test with one terminal and keeps the attachment in `attachment_`,
    // whose ID is needed to look up what the server received.
    std::shared_ptr<NerimTerminalBridge>
    showNewBridge(AttachmentKind kind = AttachmentKind::legacy) {
        startServer(kind);
        attachment_ = attach(spawnTerminal());
        auto bridge = makeBridge(attachment_);
        surface_->showBridge(bridge);
        showWindow();
        return bridge;
    }

    // Set by showNewBridge only; it stays null in tests that attach their terminals themselves.
    std::shared_ptr<NerimTerminalAttachment> attachment_;

private:
    int markers_ = 0;
};

TEST_F(BridgeViewport, ResizingTheWindowPublishesTheCellSizeInDevicePixels) {
    auto bridge = showNewBridge();
    NerimNativeTerminalView& view = bridge->terminalView();
    ASSERT_EQ(view.cellPixelSize(), (std::pair{8, 16}));
    // Going through 70 by 20 makes the step to 80 by 24 a real change, whatever size the window
    // opened with.
    resizeViewTo(view, 70, 20);
    resizeViewTo(view, 80, 24);
    drain(*bridge, attachment_->attachmentID());
    const auto all = resizes(attachment_->attachmentID());
    ASSERT_FALSE(all.empty());
    // 80 columns of 8 pixels are 640, and 24 rows of 16 are 384.
    EXPECT_EQ(all.back(), (Resize{24, 80, 640, 384}));
    // Several layout passes may end at the same size, yet it must go out only once.
    EXPECT_EQ(std::count(all.begin(), all.end(), Resize{24, 80, 640, 384}), 1);
}

// The measurement reaches the server exactly as the view reports it, whatever the cell size.
struct SizeCase {
    std::string name;
    // Columns and rows for a cell of this size in device pixels.
    std::function<std::pair<int, int>(int cellWidth, int cellHeight)> size;
    // False means that neither a resize is sent nor the viewport authority changed.
    bool published;
    bool pixels; // false: both pixel sizes are 0
};

class ViewportLimits : public BridgeViewport, public ::testing::WithParamInterface<SizeCase> {};

// Calls sizeChanged directly, so sizes of thousands of columns can be tried without a window that
// large. Comparing the lists before and after shows exactly what that one call sent.
TEST_P(ViewportLimits, ArePublishedAsTheRulesSay) {
    const SizeCase& c = GetParam();
    auto bridge = showNewBridge();
    NerimNativeTerminalView& view = bridge->terminalView();
    const auto [cellWidth, cellHeight] = view.cellPixelSize();
    // Resizes from the first layout must all be in `before`, or a late one would be taken for the
    // result of the call below.
    drain(*bridge, attachment_->attachmentID());
    const auto before = resizes(attachment_->attachmentID());
    // A copy, so that it keeps the old values for comparison after the call.
    const auto authorityBefore = bridge->viewportAuthority();

    const auto [cols, rows] = c.size(cellWidth, cellHeight);
    bridge->sizeChanged(view, cols, rows);
    drain(*bridge, attachment_->attachmentID());
    auto after = resizes(attachment_->attachmentID());
    if (!c.published) {
        EXPECT_EQ(after, before);
        EXPECT_EQ(bridge->viewportAuthority(), authorityBefore);
        return;
    }
    ASSERT_EQ(after.size(), before.size() + 1);
    // Both sizes are expected to be 0 as soon as one is over the limit: at 8 by 16, 8192 columns
    // by 24 rows is only 384 pixels high, but that height is not sent either. Rows and columns
    // still are.
    const auto pixelWidth = static_cast<std::uint32_t>(c.pixels ? cellWidth * cols : 0);
    const auto pixelHeight = static_cast<std::uint32_t>(c.pixels ? cellHeight * rows : 0);
    EXPECT_EQ(after.back(), (Resize{static_cast<std::uint32_t>(rows),
                                    static_cast<std::uint32_t>(cols), pixelWidth, pixelHeight}));
    // One accepted size advances the generation by exactly one.
    EXPECT_EQ(bridge->viewportAuthority().generation, authorityBefore.generation + 1);
}

// The sizes are computed from the cell size at run time, so each case lands on its side of the
// limit whatever the font measures. The pairs are columns, then rows.
INSTANTIATE_TEST_SUITE_P(Sizes, ViewportLimits,
                         ::testing::Values(SizeCase{"zeroRows",
                                                    [](int, int) {
                                                        return std::pair{80, 0};
                                                    },
                                                    false, false},
                                           SizeCase{"zeroColumns",
                                                    [](int, int) {
                                                        return std::pair{0, 24};
                                                    },
                                                    false, false},
                                           SizeCase{"widthJustBelowTheLimit",
                                                    [](int w, int) {
                                                        // Division rounds down to the last column that fits:
                                                        // 65,535 / 8 = 8191 columns, or 65,528 pixels.
                                                        return std::pair{65'535 / w, 24};
                                                    },
                                                    true, true},
                                           SizeCase{"widthAtTheLimit",
                                                    [](int w, int) {
                                                        // Adding w - 1 rounds the division up, giving the
                                                        // first count that reaches 65,536: with 8-pixel
                                                        // cells, 8192 columns.
                                                        return std::pair{(65'536 + w - 1) / w, 24};
                                                    },
                                                    true, false},
                                           SizeCase{"eightyThousandPixelsWide",
                                                    [](int w, int) {
                                                        return std::pair{(80'000 + w - 1) / w, 24};
                                                    },
                                                    true, false},
                                           SizeCase{"heightJustBelowTheLimit",
                                                    [](int, int h) {
                                                        // With 16-pixel cells this is 4095 rows, or 65,520
                                                        // pixels.
                                                        return std::pair{80, 65'535 / h};
                                                    },
                                                    true, true},
                                           SizeCase{"heightAtTheLimit",
                                                    [](int, int h) {
                                                        // Rounded up as for the width: 4096 rows of 16
                                                        // pixels are exactly 65,536.
                                                        return std::pair{80, (65'536 + h - 1) / h};
                                                    },
                                                    true, false}),
                         [](const auto& info) { return info.param.name; });

// A size measured without the lease is stored but not sent. Granting the lease must send that
// stored size, without needing another layout.
TEST_F(BridgeViewport, AReadOnlyLeaseAdvancesTheAuthorityAndTheGrantPublishesIt) {
    auto& server = startServer(AttachmentKind::semantic);
    const std::string terminal = spawnTerminal();
    auto attachment = attach(terminal, true);
    auto bridge = makeBridge(attachment);
    surface_->showBridge(bridge);
    showWindow();
    NerimNativeTerminalView& view = bridge->terminalView();
    resizeViewTo(view, 60, 20);
    const auto& authority = bridge->viewportAuthority();
    ASSERT_TRUE(authority.measurement);
    EXPECT_EQ(authority.measurement->columns, 60);
    EXPECT_EQ(authority.measurement->rows, 20);
    EXPECT_FALSE(bridge->lastPublication()) << "nothing is published without the lease";
    // Taken before the grant, to show below that publishing a stored measurement does not count as
    // a new one.
    const std::uint64_t generation = authority.generation;

    server.grantLease(attachment->attachmentID());
    ASSERT_TRUE(waitFor([&] { return reports().leases == std::vector<bool>{false}; }));
    const auto [cellWidth, cellHeight] = view.cellPixelSize();
    const Resize stored{20, 60, static_cast<std::uint32_t>(cellWidth * 60),
                        static_cast<std::uint32_t>(cellHeight * 20)};
    // The whole list is compared, so this also proves that no resize reached the server before the
    // grant.
    ASSERT_TRUE(
        waitFor([&] { return resizes(attachment->attachmentID()) == std::vector{stored}; }));
    EXPECT_EQ(authority.generation, generation);

    // From now on each new size goes out.
    resizeViewTo(view, 50, 18);
    // Only the last entry is checked, because sizes passed through during the layout may be
    // published too.
    ASSERT_TRUE(waitFor([&] {
        const auto all = resizes(attachment->attachmentID());
        return !all.empty() && all.back().cols == 50 && all.back().rows == 18;
    }));
}

TEST_F(BridgeViewport, ATerminalResizedWhileHiddenPublishesOnceWhenShown) {
    startServer(AttachmentKind::legacy);
    auto shownAttachment = attach(spawnTerminal());
    auto hiddenAttachment = attach(spawnTerminal());
    auto shown = makeBridge(shownAttachment);
    auto hidden = makeBridge(hiddenAttachment);
    surface_->showBridge(hidden);
    // Showing the second bridge puts the first behind it, so the resize below is made through the
    // visible view alone.
    surface_->showBridge(shown);
    showWindow();
    resizeViewTo(shown->terminalView(), 72, 22);
    drain(*hidden, hiddenAttachment->attachmentID());
    // The baseline after the drain: anything beyond it was sent because the terminal was shown.
    const auto beforeShow = resizes(hiddenAttachment->attachmentID());

    surface_->showBridge(hidden);
    NerimNativeTerminalView& view = hidden->terminalView();
    ASSERT_TRUE(waitFor([&] {
        return view.isVisible() && view.emulator().cols() == 72 && view.emulator().rows() == 22;
    }));
    drain(*hidden, hiddenAttachment->attachmentID());
    auto all = resizes(hiddenAttachment->attachmentID());
    // Exactly one more resize, although showing a page can involve several layout passes.
    ASSERT_EQ(all.size(), beforeShow.size() + 1);
    EXPECT_EQ(all.back().cols, 72u);
    EXPECT_EQ(all.back().rows, 22u);
    // Later layouts with nothing changed publish nothing more.
    hidden->presentationHost().refreshLifecycle();
    drain(*hidden, hiddenAttachment->attachmentID());
    EXPECT_EQ(resizes(hiddenAttachment->attachmentID()).size(), all.size());
}

// QT_SCALE_FACTOR is read when the application starts, so it is set around this fixture's
// application only.
class ScaledViewport : public BridgeViewport {
protected:
    void SetUp() override {
        qputenv("QT_SCALE_FACTOR", "1.5");
        BridgeViewport::SetUp();
    }
    // The variable is cleared after the base has torn down, so that later tests in the same
    // process start unscaled.
    void TearDown() override {
        BridgeViewport::TearDown();
        qunsetenv("QT_SCALE_FACTOR");
    }
};

// The cell is rounded to whole device pixels first and multiplied afterwards. A cell 7.8 wide
// becomes 11.7, rounds to 12, and gives 960 for 80 columns; rounding only the total would give
// 936.
TEST_F(ScaledViewport, PixelSizesComeFromTheRoundedDeviceCell) {
    auto bridge = showNewBridge();
    NerimNativeTerminalView& view = bridge->terminalView();
    ASSERT_DOUBLE_EQ(view.backingScale(), 1.5);
    resizeViewTo(view, 80, 24);
    drain(*bridge, attachment_->attachmentID());
    const auto cell = *view.cellDimension();
    const auto deviceWidth = static_cast<std::uint32_t>(std::lround(cell.width * 1.5));
    const auto deviceHeight = static_cast<std::uint32_t>(std::lround(cell.height * 1.5));
    const auto all = resizes(attachment_->attachmentID());
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back(), (Resize{24, 80, deviceWidth * 80, deviceHeight * 24}));
}

} // namespace
} // namespace nerim::test
