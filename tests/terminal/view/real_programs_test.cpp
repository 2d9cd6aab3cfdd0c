// Real programs on pseudo-terminals feeding a real view: the local process delivers its output
// batches on the GUI thread, the owner sends input and window sizes back.
#include <cstdlib>
#include <fstream>

#include "program_fixture.h"

namespace brisel::testing {
namespace {

using RealPrograms = ProgramFixture;

TEST_F(RealPrograms, BashOutputReachesTheScreenAndTheCaretFollows) {
    TerminalView& view = makeView({640, 400});
    start("/usr/bin/bash", {"--norc", "--noprofile", "-i"});
    view.sendInput(std::string_view("PS1='$ '; echo ready-$((6*7))\r"));
    ASSERT_TRUE(waitFor([&] { return screenShows(view, "ready-42"); }));
    view.sendInput(std::string_view("stty size\r"));
    const std::string size =
        std::to_string(view.emulator().rows()) + " " + std::to_string(view.emulator().cols());
    ASSERT_TRUE(waitFor([&] { return screenShows(view, size); }));
    const Buffer& buffer = view.emulator().buffer();
    EXPECT_EQ(view.caretView().geometry().top(),
              static_cast<int>(static_cast<double>(buffer.y()) * view.cellDimension()->height));
}

TEST_F(RealPrograms, AFontChangeWhileVimRunsKeepsItsScreenAndTellsItTheSize) {
    const std::string file = (folder_.path() / "notes.txt").string();
    {
        std::ofstream out(file);
        for (int i = 1; i <= 60; ++i) {
            out << "line " << i << "\n";
        }
    }
    TerminalView& view = makeView({640, 400}, 13);
    start("/usr/bin/vim", {"-u", "NONE", "-N", "-n", "-i", "NONE", file});
    ASSERT_TRUE(waitFor([&] { return screenShows(view, "line 1 "); }));
    // Insert mode in vim, then the font change.
    view.sendInput(std::string_view("i"));
    ASSERT_TRUE(waitFor([&] { return screenShows(view, "-- INSERT --"); }));
    const bool alternate = view.emulator().isCurrentBufferAlternate();
    const bool insert = view.emulator().insertMode();
    const bool origin = view.emulator().originMode();
    view.setFont(dejaVuMono(16));
    const auto cols = view.emulator().cols();
    const auto rows = view.emulator().rows();
    EXPECT_EQ(view.emulator().isCurrentBufferAlternate(), alternate);
    EXPECT_EQ(view.emulator().insertMode(), insert);
    EXPECT_EQ(view.emulator().originMode(), origin);
    ASSERT_FALSE(bridge_->sizes.empty());
    EXPECT_EQ(bridge_->sizes.back(),
              (std::pair<int, int>{static_cast<int>(cols), static_cast<int>(rows)}));
    // Vim redraws for the new size and still edits the file. Its resize redraw may come after
    // an echo and wipe it: ask again until the answer stands.
    view.sendInput(std::string_view("\x1b"));
    const std::string reported = std::to_string(cols) + "x" + std::to_string(rows);
    bool answered = false;
    for (int attempt = 0; attempt < 20 && !answered; ++attempt) {
        view.sendInput(std::string_view(":echo &columns . 'x' . &lines\r"));
        answered = waitFor([&] { return screenShows(view, reported); }, 1'000);
    }
    ASSERT_TRUE(answered);
    EXPECT_TRUE(screenShows(view, "line 1 "));
    saveShots("vim-after-font-change", true);
    view.sendInput(std::string_view(":q!\r"));
    EXPECT_TRUE(waitFor([&] { return bridge_->ended; }));
}

TEST_F(RealPrograms, TmuxRedrawsItsStatusLineOnTheNewLastRowAfterAFontChange) {
    const std::string socket = (folder_.path() / "tmux.sock").string();
    socket_ = socket;
    TerminalView& view = makeView({640, 400}, 13);
    start("/usr/bin/tmux", {"-S", socket, "-f", "/dev/null", "new-session", "-s", "viewtest",
                            "/usr/bin/bash --norc --noprofile"});
    const auto lastRowShows = [&](const std::string& text) {
        return rowText(view, static_cast<int>(view.emulator().rows()) - 1).find(text) !=
               std::string::npos;
    };
    ASSERT_TRUE(waitFor([&] { return lastRowShows("viewtest"); }));
    view.setFont(dejaVuMono(17));
    ASSERT_TRUE(waitFor([&] { return lastRowShows("viewtest"); }));
    // The old status line may still stand on the last row before tmux has taken the new size,
    // and a shell asked too early reports the old one: ask until the new size stands.
    const std::string size =
        std::to_string(view.emulator().rows() - 1) + " " + std::to_string(view.emulator().cols());
    bool answered = false;
    for (int attempt = 0; attempt < 20 && !answered; ++attempt) {
        view.sendInput(std::string_view("stty size\r"));
        answered = waitFor([&] { return screenShows(view, size); }, 1'000);
    }
    EXPECT_TRUE(answered);
}

} // namespace
} // namespace brisel::testing
