// vttest, the conformance program, drives a real terminal of ours over a real pseudo-terminal:
// its output is parsed, our replies go back to it. The screens are checked against what
// vttest itself says they must show.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "emulator_harness.h"

namespace brisel::testing {
namespace {

class PtyDelegate : public RecordingDelegate {
public:
    void sendReply(Terminal&, ByteSpan bytes) override {
        if (fd >= 0) {
            [[maybe_unused]] const auto n = ::write(fd, bytes.data(), bytes.size());
        }
    }
    int fd = -1;
};

class Vttest {
public:
    Vttest() {
        TerminalOptions options;
        options.cols = 80;
        options.rows = 24;
        terminal = std::make_unique<Terminal>(delegate, options);
        winsize size{};
        size.ws_col = 80;
        size.ws_row = 24;
        child = ::forkpty(&master, nullptr, nullptr, &size);
        if (child == 0) {
            ::setenv("TERM", "xterm-256color", 1);
            ::execlp("vttest", "vttest", "24x80.80", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        delegate->fd = master;
    }
    ~Vttest() {
        if (child > 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        if (master >= 0) {
            ::close(master);
        }
    }
    bool started() const { return child > 0 && master >= 0; }

    void send(std::string_view keys) {
        [[maybe_unused]] const auto n = ::write(master, keys.data(), keys.size());
    }

    /// Reads and parses output until the screen holds `text` or the time is up.
    bool waitFor(std::string_view text,
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (screen().find(text) != std::string::npos) {
                // Let the rest of the screen arrive.
                pump(std::chrono::milliseconds(200));
                return true;
            }
            pump(std::chrono::milliseconds(50));
        }
        return false;
    }

    bool waitForRow(int r, std::string_view prefix,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (row(r).starts_with(prefix)) {
                return true;
            }
            pump(std::chrono::milliseconds(50));
        }
        return false;
    }

    std::string row(int r) const {
        Buffer& b = TerminalTestAccess::buffer(*terminal);
        const BufferLine& line = b.lineAt(b.yBase() + r);
        std::string out;
        for (int c = 0; c < line.dataSize(); ++c) {
            const std::int32_t code = line.cell(c).code;
            out += code == 0 ? ' ' : static_cast<char>(code < 128 ? code : '?');
        }
        return out;
    }
    std::string screen() const {
        std::string out;
        for (int r = 0; r < terminal->rows(); ++r) {
            out += row(r) + "\n";
        }
        return out;
    }

    std::shared_ptr<PtyDelegate> delegate = std::make_shared<PtyDelegate>();
    std::unique_ptr<Terminal> terminal;

private:
    void pump(std::chrono::milliseconds wait) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) {
            return;
        }
        char buffer[4096];
        const auto n = ::read(master, buffer, sizeof buffer);
        if (n > 0) {
            terminal->feed(std::string_view(buffer, static_cast<std::size_t>(n)));
        }
    }

    int master = -1;
    pid_t child = -1;
};

TEST(VttestReference, CursorMovementFirstScreen) {
    if (std::system("command -v vttest >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "vttest is not installed";
    }
    Vttest vt;
    ASSERT_TRUE(vt.started());
    ASSERT_TRUE(vt.waitFor("Enter choice number")) << vt.screen();
    vt.send("1\r");
    // "The screen should be cleared, and have an unbroken border of *'s and +'s around the
    // edge, and exactly in the middle there should be a frame of E's around this text with one
    // (1) free position around it."
    ASSERT_TRUE(vt.waitFor("Push <RETURN>")) << vt.screen();
    // The border: a ring of *'s at the edge and a ring of +'s inside it, unbroken.
    EXPECT_EQ(vt.row(0), std::string(80, '*')) << vt.screen();
    EXPECT_EQ(vt.row(23), std::string(80, '*')) << vt.screen();
    EXPECT_EQ(vt.row(1), "*" + std::string(78, '+') + "*") << vt.screen();
    EXPECT_EQ(vt.row(22), "*" + std::string(78, '+') + "*") << vt.screen();
    for (int r = 2; r < 22; ++r) {
        const std::string line = vt.row(r);
        EXPECT_EQ(line.substr(0, 2), "*+") << "row " << r;
        EXPECT_EQ(line.substr(78), "+*") << "row " << r;
    }
    // The frame of E's: find the text, then the E rows above and below it.
    int textRow = -1;
    for (int r = 0; r < 24; ++r) {
        if (vt.row(r).find("The screen should be cleared") != std::string::npos) {
            textRow = r;
            break;
        }
    }
    ASSERT_GE(textRow, 2) << vt.screen();
    const std::string frameTop = vt.row(textRow - 2);
    const auto first = frameTop.find('E');
    const auto last = frameTop.rfind('E');
    ASSERT_NE(first, std::string::npos) << vt.screen();
    EXPECT_EQ(frameTop.substr(first, last - first + 1).find_first_not_of('E'), std::string::npos);
    EXPECT_EQ(vt.row(textRow - 1)[first], 'E');
    EXPECT_EQ(vt.row(textRow - 1)[last], 'E');
    EXPECT_EQ(vt.row(textRow - 1).substr(first + 1, last - first - 1).find_first_not_of(' '),
              std::string::npos)
        << "one free position between the frame and the text";
    // Exactly in the middle: as much room left as right, above as below.
    EXPECT_EQ(first, 79 - last) << vt.screen();
    int frameBottom = textRow;
    while (frameBottom < 23 && vt.row(frameBottom)[first] == 'E' &&
           vt.row(frameBottom)[first + 1] != 'E') {
        ++frameBottom;
    }
    EXPECT_EQ(vt.row(frameBottom).substr(first, last - first + 1),
              std::string(last - first + 1, 'E'));
    EXPECT_EQ(textRow - 2, 23 - frameBottom) << vt.screen();
}

TEST(VttestReference, AutowrapScreen) {
    if (std::system("command -v vttest >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "vttest is not installed";
    }
    Vttest vt;
    ASSERT_TRUE(vt.started());
    ASSERT_TRUE(vt.waitFor("Enter choice number")) << vt.screen();
    vt.send("1\r");
    ASSERT_TRUE(vt.waitFor("Push <RETURN>")) << vt.screen();
    // The box comes again for the 132-column pass.
    vt.send("\r");
    if (!vt.waitFor("letters in order", std::chrono::seconds(2))) {
        vt.send("\r");
    }
    // "The left/right margins should have letters in order": I to Z down the left margin, i to z
    // down the right one, on consecutive rows, with nothing between them. The screen is complete
    // when the prompt stands on row 22.
    ASSERT_TRUE(vt.waitForRow(21, "Push <RETURN>")) << vt.screen();
    int first = -1;
    for (int r = 0; r < 24; ++r) {
        if (vt.row(r).front() == 'I') {
            first = r;
            break;
        }
    }
    ASSERT_GE(first, 0) << vt.screen();
    for (int i = 0; i < 18; ++i) {
        const std::string line = vt.row(first + i);
        EXPECT_EQ(line.front(), 'I' + i) << vt.screen();
        EXPECT_EQ(line.back(), 'i' + i) << vt.screen();
        EXPECT_EQ(line.substr(1, 78), std::string(78, ' ')) << "row " << first + i;
    }
    // vttest clears the screen through the column-mode switch (DECCOLM, allowed by mode 40).
    EXPECT_EQ(vt.row(0).substr(0, 54), "Test of autowrap, mixing control and print characters.");
    EXPECT_EQ(vt.row(1).substr(0, 52), "The left/right margins should have letters in order:");
}

TEST(VttestReference, ControlsInsideSequencesAndLeadingZeros) {
    if (std::system("command -v vttest >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "vttest is not installed";
    }
    Vttest vt;
    ASSERT_TRUE(vt.started());
    ASSERT_TRUE(vt.waitFor("Enter choice number")) << vt.screen();
    vt.send("1\r");
    for (int push = 0; push < 6 && vt.screen().find("inside ESC sequences") == std::string::npos;
         ++push) {
        vt.send("\r");
        vt.waitFor("inside ESC sequences", std::chrono::seconds(2));
    }
    ASSERT_TRUE(vt.waitFor("Push <RETURN>")) << vt.screen();
    // "Below should be four identical lines:"
    int heading = -1;
    for (int r = 0; r < 24 && heading < 0; ++r) {
        heading = vt.row(r).starts_with("Below should be four identical lines") ? r : -1;
    }
    ASSERT_GE(heading, 0) << vt.screen();
    const std::string first = vt.row(heading + 2);
    EXPECT_NE(first.find_first_not_of(' '), std::string::npos) << vt.screen();
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(vt.row(heading + 2 + i), first) << vt.screen();
    }
    vt.send("\r");
    // "Two lines below you should see the sentence "This is a correct sentence"."
    ASSERT_TRUE(vt.waitFor("leading zeros")) << vt.screen();
    ASSERT_TRUE(vt.waitFor("Push <RETURN>")) << vt.screen();
    int sentence = -1;
    for (int r = 0; r < 24 && sentence < 0; ++r) {
        sentence = vt.row(r).starts_with("Two lines below you should see") ? r : -1;
    }
    ASSERT_GE(sentence, 0) << vt.screen();
    EXPECT_EQ(vt.row(sentence + 2).substr(0, 27), "This is a correct sentence ") << vt.screen();
}

} // namespace
} // namespace brisel::testing
