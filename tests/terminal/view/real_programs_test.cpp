// Real programs on pseudo-terminals feeding a real view: the local process delivers its output
// batches on the GUI thread, the owner sends input and window sizes back.
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "pointer_fixture.h"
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

// Text that holds the end marker (say, planted by a program through an OSC 52 clipboard write)
// must not end its own bracket: bash takes it as one paste and runs none of it.
TEST_F(RealPrograms, APasteHoldingTheEndMarkerIsOnePasteThatBashDoesNotRun) {
    TerminalView& view = makeView({640, 400});
    start("/usr/bin/bash", {"--norc", "--noprofile", "-i"});
    view.sendInput(std::string_view("PS1='$ '; echo ready-$((6*7))\r"));
    ASSERT_TRUE(waitFor([&] { return screenShows(view, "ready-42"); }));
    ASSERT_TRUE(waitFor([&] { return view.emulator().bracketedPasteMode(); }));
    const std::filesystem::path marker = folder_.path() / "ran";
    const std::string touch = "touch " + marker.string();
    view.insertCommittedText(touch + "\x1b[201~\r" + touch + "\r", TextOrigin::paste);
    // Both lines stand in readline's buffer once it has read the whole paste.
    const auto rowsShowing = [&](const std::string& text) {
        int count = 0;
        for (int row = 0; row < view.emulator().rows(); ++row) {
            count += rowText(view, row).find(text) != std::string::npos ? 1 : 0;
        }
        return count;
    };
    ASSERT_TRUE(waitFor([&] { return rowsShowing(touch) == 2; }));
    // Discard the pasted lines (readline's buffer is one line with the newlines in it); once
    // bash answers the next command, it has run nothing else.
    view.sendInput(std::string_view("\x15"));
    view.sendInput(std::string_view("echo after-$((2+3))\r"));
    ASSERT_TRUE(waitFor([&] { return screenShows(view, "after-5"); }));
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_FALSE(screenShows(view, "command not found"));
}

/// Whether the text holds tmux's copy-mode position, "[digits/digits]".
bool showsCopyPosition(const std::string& text) {
    const auto digits = [&](std::size_t& at) {
        const std::size_t from = at;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0) {
            ++at;
        }
        return at > from;
    };
    for (std::size_t open = text.find('['); open != std::string::npos;
         open = text.find('[', open + 1)) {
        std::size_t at = open + 1;
        if (digits(at) && at < text.size() && text[at] == '/' && digits(++at) && at < text.size() &&
            text[at] == ']') {
            return true;
        }
    }
    return false;
}

// The pointer against real programs: their mouse modes, the reports they read and the prompt
// click that moves bash's cursor.
class PointerPrograms : public RealPrograms, public PointerDriver {
protected:
    TerminalView& open() {
        TerminalView& view = makeView({640, 400});
        driven_ = &view;
        return view;
    }
    /// Sends the question until the answer shows: a program may redraw over its first answer.
    bool askUntil(const std::string& question, const std::string& answer) {
        for (int attempt = 0; attempt < 20; ++attempt) {
            driven_->sendInput(std::string_view(question));
            if (waitFor([&] { return screenShows(*driven_, answer); }, 1'000)) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(PointerPrograms, TmuxSelectsThePaneClickedAndScrollsCopyModeWithTheWheel) {
    const std::string socket = (folder_.path() / "tmux.sock").string();
    const std::string config = (folder_.path() / "tmux.conf").string();
    std::ofstream(config) << "set -g mouse on\nset -g status off\n";
    socket_ = socket;
    TerminalView& view = open();
    const std::string shell = "/usr/bin/bash --norc --noprofile";
    start("/usr/bin/tmux", {"-S", socket, "-f", config, "new-session", "-s", "pointer", shell, ";",
                            "split-window", "-h", shell});
    ASSERT_TRUE(waitFor([&] { return view.emulator().mouseMode() != MouseMode::off; }));
    ASSERT_TRUE(waitFor([&] { return screenShows(view, "\u2502") || screenShows(view, "|"); }));
    // The new pane on the right is active; a click in the left one selects it.
    click(cell(2, 2));
    ASSERT_TRUE(askUntil("echo at-$TMUX_PANE\r", "at-%0"));
    view.sendInput(std::string_view("clear; seq 1 300\r"));
    ASSERT_TRUE(waitFor([&] { return screenShows(view, "300"); }));
    // The wheel over the pane: copy mode and its position indicator.
    bool scrolled = false;
    for (int attempt = 0; attempt < 10 && !scrolled; ++attempt) {
        wheel(cell(2, 5), {}, {0, 120});
        scrolled = waitFor(
            [&] {
                for (int row = 0; row < view.emulator().rows(); ++row) {
                    if (showsCopyPosition(rowText(view, row))) {
                        return true;
                    }
                }
                return false;
            },
            2'000);
    }
    EXPECT_TRUE(scrolled);
}

TEST_F(PointerPrograms, VimMovesItsCursorToTheClickedCell) {
    const std::string file = (folder_.path() / "lines.txt").string();
    {
        std::ofstream out(file);
        for (int i = 1; i <= 40; ++i) {
            out << "row " << i << " of the file\n";
        }
    }
    TerminalView& view = open();
    start("/usr/bin/vim", {"-u", "NONE", "-N", "-n", "-i", "NONE", "-c", "set mouse=a", file});
    ASSERT_TRUE(waitFor([&] { return screenShows(view, "row 1 of"); }));
    ASSERT_TRUE(waitFor([&] { return view.emulator().mouseMode() != MouseMode::off; }));
    // Row 6 of the screen holds line 6; column 4 is its fifth character.
    click(cell(4, 5));
    EXPECT_TRUE(askUntil(":echo 'at ' . line('.') . ',' . col('.')\r", "at 6,5"));
    view.sendInput(std::string_view(":q!\r"));
    EXPECT_TRUE(waitFor([&] { return bridge_->ended; }));
}

TEST_F(PointerPrograms, AClickInBashsCommandLineMovesItsCursor) {
    TerminalView& view = open();
    start("/usr/bin/bash", {"--norc", "--noprofile", "-i"});
    // A prompt with the marks of its start and of the input's start.
    view.sendInput(
        std::string_view("PS1='\\[\\e]133;A;cl=line\\e\\\\\\]$ \\[\\e]133;B\\e\\\\\\]'\r"));
    view.sendInput(std::string_view("clear\r"));
    ASSERT_TRUE(waitFor([&] { return rowText(view, 0).rfind("$ ", 0) == 0; }));
    view.sendInput(std::string_view("echo abcdef"));
    ASSERT_TRUE(waitFor([&] { return screenShows(view, "$ echo abcdef"); }));
    // On the "c": the cursor keys go out once the double-click interval has passed.
    click(cell(9, 0));
    ASSERT_TRUE(waitFor([&] { return !view.pointer().semanticClickPending(); }));
    view.sendInput(std::string_view("Z\r"));
    EXPECT_TRUE(waitFor([&] { return screenShows(view, "abZcdef"); }));
}

} // namespace
} // namespace brisel::testing
