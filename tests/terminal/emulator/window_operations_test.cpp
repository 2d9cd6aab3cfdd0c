// CSI t: commands offered to the delegate, size queries with their fallbacks, XTSMTITLE.
#include <gtest/gtest.h>

#include "emulator_harness.h"

namespace brisel::testing {
namespace {

using C = WindowManipulationCommand::Case;

// Feeds window sequences to an 80x24 terminal and checks where their effect shows: the commands
// the delegate recorded, the bytes in its replies, and the terminal's own title state. The
// delegate holds the answer it will give, so a test sets that before it feeds. Replies and
// commands pile up from one feed to the next, so cases take a fresh harness or clear them.
class WindowDelegate : public RecordingDelegate {
public:
    // Bytes set in `answer` go out as the reply to a size query; an empty optional leaves the
    // terminal to work out its own.
    std::optional<Bytes> handleWindowOperation(Terminal&,
                                               const WindowManipulationCommand& command) override {
        commands.push_back(command);
        return answer;
    }
    std::optional<std::pair<int, int>> cellPixelSize(Terminal&) override { return cell; }
    std::vector<WindowManipulationCommand> commands;
    std::optional<Bytes> answer;
    // Width before height, the reverse of the replies: this pair comes back as 6;18;9.
    std::optional<std::pair<int, int>> cell{{9, 18}};
};

struct WindowHarness {
    WindowHarness() {
        TerminalOptions options;
        options.cols = 80;
        options.rows = 24;
        terminal = std::make_unique<Terminal>(delegate, options);
    }
    std::shared_ptr<WindowDelegate> delegate = std::make_shared<WindowDelegate>();
    // Declared after the delegate, so it is destroyed first and the delegate outlives it.
    std::unique_ptr<Terminal> terminal;
};

TEST(WindowOperations, CommandsReachTheDelegate) {
    // Sizes arrive height first but are recorded width first: 4;300;400 becomes 400, 300. A move
    // keeps the order it came in.
    const std::pair<const char*, WindowManipulationCommand> cases[] = {
        {CSI "1t", {C::deiconifyWindow}},
        {CSI "2t", {C::iconifyWindow}},
        {CSI "3;10;20t", {C::moveWindowTo, 10, 20}},
        {CSI "4;300;400t", {C::resizeWindowTo, 400, 300}},
        {CSI "5t", {C::bringToFront}},
        {CSI "6t", {C::sendToBack}},
        {CSI "7t", {C::refreshWindow}},
        {CSI "8;30;100t", {C::resizeTerminal, 100, 30}},
        {CSI "9;0t", {C::restoreMaximizedWindow}},
        {CSI "9;3t", {C::maximizeWindowHorizontally}},
        {CSI "10;1t", {C::switchToFullScreen}},
        {CSI "10;2t", {C::toggleFullScreen}},
    };
    for (const auto& [sequence, expected] : cases) {
        WindowHarness h;
        h.terminal->feed(sequence);
        // `sequence + 1` skips the leading control byte, so the failure message stays printable.
        ASSERT_EQ(h.delegate->commands.size(), 1u) << sequence + 1;
        EXPECT_EQ(h.delegate->commands[0], expected) << sequence + 1;
        EXPECT_EQ(h.delegate->replies, "");
    }
    WindowHarness h;
    h.terminal->setSilentLog(false);
    ::testing::internal::CaptureStdout();
    // None of these may become a command: 9 and 3 come one parameter short here, and the = prefix
    // is logged by its character code, 61.
    h.terminal->feed(CSI "9t" CSI "3;1t" CSI "11t" CSI "24t" CSI "=1t");
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(h.delegate->commands.empty());
    EXPECT_NE(log.find("Info: Unhandled Window command: [9]"), std::string::npos) << log;
    EXPECT_NE(log.find("Info: Unhandled Window command: [3, 1]"), std::string::npos) << log;
    EXPECT_NE(log.find("Info: Unhandled csiT [61]"), std::string::npos) << log;
}

TEST(WindowOperations, SizeQueriesFallBackToTheTerminalsSize) {
    // 24 rows of 18 pixels give 432, and 80 columns of 9 give 720.
    const std::pair<const char*, const char*> cases[] = {
        {CSI "14t", CSI "4;432;720t"}, {CSI "14;2t", CSI "4;432;720t"},
        {CSI "15t", CSI "5;432;720t"}, {CSI "16t", CSI "6;18;9t"},
        {CSI "18t", CSI "8;24;80t"},   {CSI "19t", CSI "9;24;80t"},
        {CSI "20t", OSC "L" ST},       {CSI "21t", OSC "l" ST},
    };
    for (const auto& [sequence, reply] : cases) {
        WindowHarness h;
        h.terminal->feed(sequence);
        EXPECT_EQ(h.delegate->replies, reply) << sequence + 1;
    }
    WindowHarness h;
    h.delegate->cell.reset();
    h.terminal->feed(CSI "16t" CSI "14t");
    // Without a cell size from the delegate a cell counts as 10 by 16, hence 24 * 16 = 384 and 80
    // * 10 = 800.
    EXPECT_EQ(h.delegate->replies, CSI "6;16;10t" CSI "4;384;800t");
    h.delegate->replies.clear();
    h.delegate->answer = Bytes{'o', 'k'};
    h.terminal->feed(CSI "18t" CSI "21t");
    // The answer replaces the size reply but not the title reply.
    EXPECT_EQ(h.delegate->replies, "ok" OSC "l" ST);
}

TEST(WindowOperations, TitleModesAreSetHereAndClearedByCsiT) {
    WindowHarness h;
    h.terminal->feed(CSI ">0;1;2;3;7t");
    EXPECT_TRUE(TerminalTestAccess::xtermTitleSetHex(*h.terminal) &&
                TerminalTestAccess::xtermTitleQueryHex(*h.terminal) &&
                TerminalTestAccess::xtermTitleSetUtf(*h.terminal) &&
                TerminalTestAccess::xtermTitleQueryUtf(*h.terminal));
    // Only the listed modes are cleared: 0 and 3 go, while 1 stays set.
    h.terminal->feed(CSI ">0;3T");
    EXPECT_FALSE(TerminalTestAccess::xtermTitleSetHex(*h.terminal));
    EXPECT_FALSE(TerminalTestAccess::xtermTitleQueryUtf(*h.terminal));
    EXPECT_TRUE(TerminalTestAccess::xtermTitleQueryHex(*h.terminal));
}

TEST(WindowOperations, NothingWithoutDelegate) {
    Terminal terminal(std::weak_ptr<TerminalDelegate>{}, TerminalOptions{});
    // The title is set before the push, yet with no delegate the stack must stay empty.
    terminal.feed(CSI "14t" OSC "2;a" ST CSI "22t");
    EXPECT_TRUE(TerminalTestAccess::terminalTitleStack(terminal).empty());
}

} // namespace
} // namespace brisel::testing
