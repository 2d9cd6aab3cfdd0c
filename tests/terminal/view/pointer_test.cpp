// The pointer over a real view: mouse reports per mode, encoding and modifier, local selection
// gestures, drag auto-scroll, prompt clicks and the wheel, with the bytes read at the owner.
#include <QApplication>
#include <QStyleHints>
#include <chrono>

#include "pointer_fixture.h"

namespace brisel::testing {
namespace {

using namespace std::chrono_literals;

#define CSI "\x1b["

struct ReportCase {
    const char* name;
    std::string setup;
    Qt::KeyboardModifiers modifiers;
    std::string expected; // press (2,1), drag to (5,1), release there, move to (6,2)
    bool selects;
    friend void PrintTo(const ReportCase& c, std::ostream* out) { *out << c.name; }
};

class PointerReports : public PointerFixture, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(PointerReports, OneGesture) {
    const ReportCase& c = GetParam();
    openView();
    feed(c.setup);
    takeSent();
    press(cell(2, 1), c.modifiers);
    dragTo(cell(5, 1), c.modifiers);
    release(cell(5, 1), c.modifiers);
    moveTo(cell(6, 2), c.modifiers);
    EXPECT_EQ(takeSent(), c.expected);
    EXPECT_EQ(view_->selection().active(), c.selects);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, PointerReports,
    ::testing::Values(
        ReportCase{"X10PressOnly", CSI "?9h", {}, CSI "M #\"", false},
        ReportCase{"X10NoModifierBits", CSI "?9h", Qt::ControlModifier, CSI "M #\"", false},
        ReportCase{"Vt200PressAndRelease", CSI "?1000h", {}, CSI "M #\"" CSI "M#&\"", false},
        ReportCase{"ButtonEventAddsDragMotion",
                   CSI "?1002h",
                   {},
                   CSI "M #\"" CSI "M@&\"" CSI "M#&\"",
                   false},
        ReportCase{"AnyEventAddsPlainMotion",
                   CSI "?1003h",
                   {},
                   CSI "M #\"" CSI "M@&\"" CSI "M#&\"" CSI "MC'#",
                   false},
        ReportCase{"SgrPressAndRelease",
                   CSI "?1000h" CSI "?1006h",
                   {},
                   CSI "<0;3;2M" CSI "<0;6;2m",
                   false},
        ReportCase{"SgrAnyEvent",
                   CSI "?1003h" CSI "?1006h",
                   {},
                   CSI "<0;3;2M" CSI "<32;6;2M" CSI "<0;6;2m" CSI "<35;7;3M",
                   false},
        ReportCase{"Utf8Encoding", CSI "?1000h" CSI "?1005h", {}, CSI "M #\"" CSI "M#&\"", false},
        ReportCase{
            "UrxvtEncoding", CSI "?1000h" CSI "?1015h", {}, CSI "32;3;2M" CSI "35;6;2M", false},
        ReportCase{"ControlAdds16", CSI "?1000h" CSI "?1006h", Qt::ControlModifier,
                   CSI "<16;3;2M" CSI "<16;6;2m", false},
        ReportCase{"AltAdds8", CSI "?1000h" CSI "?1006h", Qt::AltModifier,
                   CSI "<8;3;2M" CSI "<8;6;2m", false},
        ReportCase{"ShiftCapturedAdds4", CSI "?1000h" CSI "?1006h" CSI ">1s", Qt::ShiftModifier,
                   CSI "<4;3;2M" CSI "<4;6;2m", false},
        ReportCase{"ShiftWithoutCaptureSelectsLocally", CSI "?1002h" CSI "?1006h",
                   Qt::ShiftModifier, "", true},
        ReportCase{"ModeOffSelectsLocally", "", {}, "", true}),
    [](const auto& info) { return std::string(info.param.name); });

class PointerAtScale2 : public PointerFixture {
protected:
    double scaleFactor() const override { return 2.0; }
};

// SGR-pixel positions are device pixels, as the pixel-size reports give the cell.
TEST_F(PointerAtScale2, SgrPixelReportsDevicePixels) {
    openView();
    ASSERT_DOUBLE_EQ(view_->backingScale(), 2.0);
    feed(CSI "?1000h" CSI "?1016h");
    takeSent();
    const QPointF at = cell(2, 1);
    click(at);
    const auto px = [](double points) { return std::to_string(std::lround(points * 2)); };
    EXPECT_EQ(takeSent(), CSI "<0;" + px(at.x()) + ";" + px(at.y()) + "M" CSI "<0;" + px(at.x()) +
                              ";" + px(at.y()) + "m");
    // The reported cell size in device pixels agrees: the click lies in cell (2, 1).
    const auto [cellWidth, cellHeight] = view_->cellPixelSize();
    EXPECT_EQ(std::lround(at.x() * 2) / cellWidth, 2);
    EXPECT_EQ(std::lround(at.y() * 2) / cellHeight, 1);
}

class Pointer : public PointerFixture {};

TEST_F(Pointer, AnyEventMotionObeysTheOwnersReportingSwitch) {
    openView();
    feed(CSI "?1003h" CSI "?1006h");
    view_->allowMouseReporting = false;
    takeSent();
    moveTo(cell(3, 1));
    moveTo(cell(4, 2));
    EXPECT_EQ(takeSent(), "");
    view_->allowMouseReporting = true;
    moveTo(cell(4, 2), Qt::ShiftModifier); // Shift without capture: not reported either
    EXPECT_EQ(takeSent(), "");
    moveTo(cell(4, 2));
    EXPECT_EQ(takeSent(), CSI "<35;5;3M");
}

TEST_F(Pointer, TrackingFollowsTheModeAndTheLinkKey) {
    openView();
    EXPECT_FALSE(view_->hasMouseTracking());
    feed(CSI "?1003h");
    EXPECT_TRUE(view_->hasMouseTracking());
    feed(CSI "?1003l");
    EXPECT_FALSE(view_->hasMouseTracking());
    key(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
    EXPECT_TRUE(view_->hasMouseTracking());
    key(QEvent::KeyRelease, Qt::Key_Control, {});
    EXPECT_FALSE(view_->hasMouseTracking());
}

TEST_F(Pointer, OtherButtonsAreNotTheTerminals) {
    openView();
    feed(CSI "?1000h");
    takeSent();
    mouse(QEvent::MouseButtonPress, cell(1, 1), Qt::RightButton, Qt::RightButton);
    mouse(QEvent::MouseButtonRelease, cell(1, 1), Qt::RightButton, Qt::NoButton);
    mouse(QEvent::MouseButtonPress, cell(1, 1), Qt::MiddleButton, Qt::MiddleButton);
    mouse(QEvent::MouseButtonRelease, cell(1, 1), Qt::MiddleButton, Qt::NoButton);
    EXPECT_EQ(takeSent(), "");
}

TEST_F(Pointer, ClicksDoubleAndTripleClicks) {
    openView();
    const int cols = static_cast<int>(view_->emulator().cols());
    // A full row: its last character must be copied too.
    std::string full;
    for (int i = 0; i < cols; ++i) {
        full.push_back(static_cast<char>('a' + i % 26));
    }
    feed("alpha beta\r\n" + full + "\r\nlast");
    click(cell(7, 0));
    press(cell(7, 0), {}, 50);
    release(cell(7, 0));
    EXPECT_EQ(view_->selection().selectedText(), "beta");
    press(cell(7, 0), {}, 50);
    release(cell(7, 0));
    EXPECT_EQ(view_->selection().selectionMode(), SelectionService::SelectionMode::row);
    EXPECT_EQ(view_->selection().selectedText(), "alpha beta");
    // Triple click on the full row.
    click(cell(3, 1));
    press(cell(3, 1), {}, 50);
    press(cell(3, 1), {}, 50);
    release(cell(3, 1));
    EXPECT_EQ(view_->selection().selectedText(), full);
    // Presses farther apart than the double-click distance count as new clicks.
    const int distance = QGuiApplication::styleHints()->mouseDoubleClickDistance();
    click(cell(1, 0));
    press(cell(1, 0) + QPointF(distance + 4, 0), {}, 50);
    release(cell(1, 0));
    EXPECT_FALSE(view_->selection().active());
    // A plain click clears; Shift-click extends.
    view_->selection().selectAll();
    EXPECT_EQ(view_->selection().selectedText(), "alpha beta\n" + full + "\nlast");
    click(cell(2, 0));
    EXPECT_FALSE(view_->selection().active());
    press(cell(0, 0));
    dragTo(cell(0, 0)); // the selection starts where the drag is first seen
    dragTo(cell(3, 0));
    release(cell(3, 0));
    click(cell(8, 0), Qt::ShiftModifier);
    EXPECT_EQ(view_->selection().selectedText(), "alpha be");
}

// Pointer columns stop at the last one: a drag past the right edge copies the whole row, as
// its highlight shows it.
TEST_F(Pointer, ADragPastTheRightEdgeCopiesTheLastCharacter) {
    openView();
    const int cols = static_cast<int>(view_->emulator().cols());
    const std::string full =
        repeat("0123456789", cols / 10 + 1).substr(0, static_cast<std::size_t>(cols));
    feed(full + "\r\nnext");
    press(cell(0, 0));
    dragTo(cell(0, 0));
    dragTo(cell(cols + 3, 0));
    release(cell(cols + 3, 0));
    EXPECT_EQ(view_->selection().end(), (Position{cols - 1, 0}));
    EXPECT_EQ(view_->selection().selectedText(), full);
}

// A quick drag's first motion may land cells away from the press: the selection still starts
// at the cell the button went down on.
TEST_F(Pointer, AQuickDragSelectsFromWhereTheButtonWentDown) {
    openView();
    feed("hello world\r\nsecond row");
    press(cell(0, 0));
    dragTo(cell(5, 0));
    release(cell(5, 0));
    EXPECT_EQ(view_->selection().start(), (Position{0, 0}));
    EXPECT_EQ(view_->selection().selectedText(), "hello");

    press(cell(6, 0));
    dragTo(cell(6, 1));
    release(cell(6, 1));
    EXPECT_EQ(view_->selection().selectedText(), "world\nsecond");
}

// A right-to-left run is shown reversed: the pointer's visual column maps to its cell.
TEST_F(Pointer, GridColumnsFollowTheRowsVisualOrder) {
    openView();
    feed("abc \u05d0\u05d1\u05d2 x");
    EXPECT_EQ(view_->pointer().gridPosition(cell(4, 0)).col, 6);
    EXPECT_EQ(view_->pointer().gridPosition(cell(6, 0)).col, 4);
    EXPECT_EQ(view_->pointer().gridPosition(cell(1, 0)).col, 1);
    press(cell(4, 0));
    dragTo(cell(4, 0));
    EXPECT_EQ(view_->selection().start(), (Position{6, 0}));
    release(cell(4, 0));
}

TEST_F(Pointer, ShiftDragSelectsWhileTheProgramReports) {
    openView();
    feed("one two three");
    feed(CSI "?1002h" CSI "?1006h");
    takeSent();
    press(cell(4, 0), Qt::ShiftModifier);
    dragTo(cell(4, 0), Qt::ShiftModifier);
    dragTo(cell(9, 0), Qt::ShiftModifier);
    release(cell(9, 0), Qt::ShiftModifier);
    EXPECT_EQ(takeSent(), "");
    EXPECT_EQ(view_->selection().selectedText(), "two t");
}

// Drags past the top or bottom edge scroll the history on the stepped 0.05 s timer; the
// selection follows the pointer's row.
TEST_F(Pointer, DragAutoScroll) {
    openView();
    feedHistory(400);
    const std::int64_t rows = view_->emulator().rows();
    const CellSize size = *view_->cellDimension();
    view_->scrollTo(BufferRow(250), true);
    ASSERT_EQ(top(), 250);
    press(cell(2, 3));
    dragTo(cell(2, 3));
    EXPECT_FALSE(view_->pointer().autoScrollRunning());
    // Two rows above the view: 3 rows a tick.
    dragTo({size.width * 2, -2.5 * size.height});
    EXPECT_EQ(view_->pointer().autoScrollDelta(), -3);
    EXPECT_EQ(view_->selection().end().row, 248);
    timing_->advance(50ms);
    EXPECT_EQ(top(), 247);
    EXPECT_EQ(view_->selection().end().row, 245);
    timing_->advance(50ms);
    EXPECT_EQ(top(), 244);
    // Twelve rows above: max(20, rows).
    dragTo({size.width * 2, -12.5 * size.height});
    const auto fast = static_cast<int>(std::max<std::int64_t>(20, rows));
    EXPECT_EQ(view_->pointer().autoScrollDelta(), -fast);
    timing_->advance(50ms);
    EXPECT_EQ(top(), 244 - fast);
    // Resting on the top visible row: 1 row a tick.
    dragTo(cell(2, 0));
    EXPECT_EQ(view_->pointer().autoScrollDelta(), -1);
    const std::int64_t before = top();
    timing_->advance(50ms);
    EXPECT_EQ(top(), before - 1);
    EXPECT_EQ(view_->selection().end().row, before - 1);
    // Back inside the view the timer stops; below the last row it scrolls down.
    dragTo(cell(2, 3));
    EXPECT_FALSE(view_->pointer().autoScrollRunning());
    dragTo({size.width * 2, (static_cast<double>(rows) + 2.5) * size.height});
    EXPECT_EQ(view_->pointer().autoScrollDelta(), 3);
    const std::int64_t low = top();
    timing_->advance(50ms);
    EXPECT_EQ(top(), low + 3);
    release(cell(2, 3));
    EXPECT_FALSE(view_->pointer().autoScrollRunning());
    EXPECT_EQ(view_->selection().start(), (Position{2, 253}));
}

TEST_F(Pointer, PromptClicksWaitForTheDoubleClickInterval) {
    openView();
    feed("\x1b]133;A;cl=line\x1b\\$ \x1b]133;B\x1b\\hello");
    takeSent();
    const auto interval =
        std::chrono::milliseconds(QGuiApplication::styleHints()->mouseDoubleClickInterval());
    click(cell(4, 0));
    EXPECT_EQ(takeSent(), "");
    EXPECT_TRUE(view_->pointer().semanticClickPending());
    timing_->advance(interval + 1ms);
    EXPECT_EQ(takeSent(), CSI "D" CSI "D" CSI "D");

    // A double click selects the word and moves nothing.
    click(cell(4, 0));
    press(cell(4, 0), {}, 50);
    release(cell(4, 0));
    timing_->advance(interval * 2);
    EXPECT_EQ(takeSent(), "");
    EXPECT_EQ(view_->selection().selectedText(), "hello");
}

TEST_F(Pointer, TrackpadAccumulatesPartialLines) {
    openView();
    feedHistory(100);
    const std::int64_t bottom = top();
    const double height = view_->cellDimension()->height;
    const int small = static_cast<int>(0.4 * height);
    wheel(cell(1, 1), {0, small}, {0, small * 8}, {}, Qt::ScrollUpdate);
    EXPECT_EQ(top(), bottom);
    EXPECT_DOUBLE_EQ(view_->pointer().scrollAccumulator(), small);
    wheel(cell(1, 1), {0, small}, {0, small * 8}, {}, Qt::ScrollUpdate);
    EXPECT_EQ(top(), bottom) << "0.8 of a line still scrolls nothing";
    const int rest = static_cast<int>(std::ceil(height)) - 2 * small;
    wheel(cell(1, 1), {0, rest}, {0, rest * 8}, {}, Qt::ScrollUpdate);
    EXPECT_EQ(top(), bottom - 1);
    ASSERT_EQ(pointerOwner_->wheelDeltas.size(), 3u);
    EXPECT_TRUE(pointerOwner_->wheelDeltas[2].precise);
    EXPECT_EQ(pointerOwner_->wheelDeltas[2].lines, 1);
    EXPECT_EQ(pointerOwner_->wheelPhases[0], (std::pair<int, int>{Qt::ScrollUpdate, 0}));
    // A notched wheel: the platform's wheel scroll lines per notch, both ways.
    const int perNotch = QApplication::wheelScrollLines();
    wheel(cell(1, 1), {}, {0, 120});
    EXPECT_EQ(top(), bottom - 1 - perNotch);
    EXPECT_FALSE(pointerOwner_->wheelDeltas.back().precise);
    wheel(cell(1, 1), {}, {0, -120});
    EXPECT_EQ(top(), bottom - 1);
    // A small angle still moves one line.
    wheel(cell(1, 1), {}, {0, -10});
    EXPECT_EQ(top(), bottom);
}

TEST_F(Pointer, WheelReportsAndCursorKeysGoOutInOneSend) {
    openView();
    const int perNotch = QApplication::wheelScrollLines();
    feed(CSI "?1000h" CSI "?1006h");
    takeSent();
    wheel(cell(2, 1), {}, {0, 120});
    ASSERT_EQ(pointerOwner_->sends.size(), 1u);
    EXPECT_EQ(takeSent(), repeat(CSI "<64;3;2M", perNotch));
    wheel(cell(2, 1), {}, {0, -120}, Qt::ControlModifier);
    EXPECT_EQ(takeSent(), repeat(CSI "<81;3;2M", perNotch)); // 65 and Ctrl's 16

    // The alternate screen: cursor keys with alternate scroll, nothing without.
    feed(CSI "?1000l" CSI "?1049h");
    takeSent();
    wheel(cell(2, 1), {}, {0, 120});
    ASSERT_EQ(pointerOwner_->sends.size(), 1u);
    EXPECT_EQ(takeSent(), repeat(CSI "A", perNotch));
    feed(CSI "?1007l");
    wheel(cell(2, 1), {0, 3}, {0, 24});
    EXPECT_DOUBLE_EQ(view_->pointer().scrollAccumulator(), 0);
    wheel(cell(2, 1), {}, {0, 120});
    EXPECT_EQ(takeSent(), "");
}

} // namespace
} // namespace brisel::testing
