// A real shell, vim and tmux drawn by the GPU path, cell for cell equal to the CPU path (the
// cursor's cell aside: the CPU path draws the cursor in its caret child, not in the rows).
#include <fstream>

#include "gl_fixture.h"
#include "program_fixture.h"

namespace brisel::testing {
namespace {

// Runs real programs in a terminal view that draws through OpenGL and compares the cells with what
// the CPU path gives. Each test makes the GL view, starts its program and waits for known text on
// the screen, since a comparison made earlier could meet a half-drawn screen. The shared check
// then asks for new frames until one has no mismatches, and also requires the renderer to report
// itself healthy.
class GlPrograms : public ProgramFixture {
protected:
    void SetUp() override {
        ProgramFixture::SetUp();
        // A skip raised in SetUp also keeps the test body from running, so no program is started
        // without a context.
        if (!glContextAvailable()) {
            GTEST_SKIP() << "no OpenGL 3.3 core context can be made on this display";
        }
    }
    TerminalView& makeGlView() {
        TerminalView& view = makeView({640, 400});
        view.setUseGlRenderer(true);
        return view;
    }
    /// Waits until a frame presented after the screen settled matches the CPU path.
    void expectMatches(TerminalView& view) {
        std::vector<CellMismatch> last;
        const bool matched = waitFor(
            [&] {
                // The target is read before the update request, so an old frame can't satisfy the
                // wait: with 7 frames presented, it waits for the 8th.
                const std::uint64_t next = view.glRendererStatus().presentedFrameCount + 1;
                view.glView()->update();
                if (!QTest::qWaitFor(
                        [&] { return view.glRendererStatus().presentedFrameCount >= next; },
                        10'000)) {
                    return false;
                }
                const int cursorCol = view.emulator().buffer().x();
                const int cursorRow = static_cast<int>(view.emulator().buffer().y());
                // Skips the cursor's cell and one column on either side: with the cursor at column
                // 5, columns 4 to 6 of its row.
                last = compareWithCpuPath(view, [&](int col, int row) {
                    return row == cursorRow && std::abs(col - cursorCol) <= 1;
                });
                return last.empty();
            },
            20'000);
        EXPECT_TRUE(matched) << describe(last);
        EXPECT_EQ(view.glRendererStatus().state, GlRendererStatus::State::healthy);
    }
};

TEST_F(GlPrograms, BashDrawsAsOnTheCpuPath) {
    TerminalView& view = makeGlView();
    start("/usr/bin/bash", {"--norc", "--noprofile", "-i"});
    // The shell computes 42, so the echoed command line, which holds done-$((6*7)), can't satisfy
    // the wait below.
    view.sendInput(std::string_view("PS1='$ '; printf '\\e[1;32mgreen\\e[0m \\e[4mline\\e[0m "
                                    "\\e[44mblue\\e[0m\\n'; echo done-$((6*7))\r"));
    ASSERT_TRUE(waitFor([&] { return screenShows(view, "done-42"); }));
    expectMatches(view);
}

TEST_F(GlPrograms, VimDrawsAsOnTheCpuPath) {
    const std::string file = (folder_.path() / "notes.txt").string();
    {
        // The inner scope closes the stream, so all 40 lines are written out before vim opens the
        // file.
        std::ofstream out(file);
        for (int i = 1; i <= 40; ++i) {
            out << "line " << i << " of the notes\n";
        }
    }
    TerminalView& view = makeGlView();
    start("/usr/bin/vim",
          {"-u", "NONE", "-N", "-n", "-i", "NONE", "+set number", "+syntax on", file});
    ASSERT_TRUE(waitFor([&] { return screenShows(view, "line 1 of"); }));
    expectMatches(view);
    view.sendInput(std::string_view(":q!\r"));
    EXPECT_TRUE(waitFor([&] { return bridge_->ended; }));
}

TEST_F(GlPrograms, TmuxDrawsAsOnTheCpuPath) {
    socket_ = (folder_.path() / "tmux.sock").string();
    TerminalView& view = makeGlView();
    start("/usr/bin/tmux", {"-S", socket_, "-f", "/dev/null", "new-session", "-x", "80", "-y", "24",
                            "/usr/bin/bash --norc --noprofile -i"});
    ASSERT_TRUE(waitFor([&] { return screenShows(view, "[0]"); }));
    view.sendInput(std::string_view("echo tmux-ready\r"));
    ASSERT_TRUE(waitFor([&] { return screenShows(view, "tmux-ready"); }));
    expectMatches(view);
}

} // namespace
} // namespace brisel::testing
