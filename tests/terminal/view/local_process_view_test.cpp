// The local-process view with real programs on real pseudo-terminals in a real window.
#include <QClipboard>
#include <QGuiApplication>
#include <QVBoxLayout>
#include <cmath>
#include <fstream>
#include <sstream>

#include <terminal/view/local_process_terminal_view.h>

#include "local_view_fixture.h"

namespace brisel::testing {
namespace {

// Starts shells and Python scripts under the view and judges it by the screen text, the system
// clipboard and what the owner recorded. A test makes the view first, starts a program, then polls
// with waitFor, which also advances the stepped timers, until a marker the program printed shows
// up. Programs print that marker after the action under test, so once it is visible the action's
// output has been handled. Many then block on a read, which keeps them alive while the test looks
// or until it sends a line. The window size arithmetic is also checked alone, without a process.
class LocalProcessViewTest : public LocalViewFixture {
protected:
    // Writes a script into the test's folder and returns its path for the child's arguments. The
    // stream is a temporary that closes at the end of its statement, so the file is complete
    // before a child can read it.
    std::string script(const std::string& name, const std::string& text) {
        const auto path = folder_.path() / name;
        std::ofstream(path) << text;
        return path.string();
    }
};

// Prints the window size the child reads, then waits for a line.
constexpr const char* printWindowSize =
    "import fcntl, struct, sys, termios\n"
    "r, c, x, y = struct.unpack('HHHH', fcntl.ioctl(0, termios.TIOCGWINSZ, bytes(8)))\n"
    "print(f'WS {r} {c} {x} {y} END', flush=True)\n"
    "sys.stdin.readline()\n";

class LocalProcessViewRatioTest : public LocalProcessViewTest,
                                  public ::testing::WithParamInterface<double> {
protected:
    // The ratio comes from the test parameter, so each run shows the view at a different device
    // pixel ratio.
    double scaleFactor() const override { return GetParam(); }
};

TEST_P(LocalProcessViewRatioTest, ChildReadsTheCellsInWholeDevicePixels) {
    LocalProcessTerminalView& view = makeLocalView({640, 400});
    ASSERT_TRUE(view.cellDimension().has_value());
    const CellSize cell = *view.cellDimension();
    const double ratio = view.backingScale();
    EXPECT_DOUBLE_EQ(ratio, GetParam());
    // The product of count, cell size and ratio is cut once, at the end. For 24 rows of 16.6 at
    // ratio 1.5 that is 597.6, so 597; cutting each cell to 24 first would give 576.
    const WindowSize expected = WindowSize::clamped(
        view.emulator().rows(), view.emulator().cols(),
        static_cast<long long>(
            std::trunc(static_cast<double>(view.emulator().cols()) * cell.width * ratio)),
        static_cast<long long>(
            std::trunc(static_cast<double>(view.emulator().rows()) * cell.height * ratio)));
    EXPECT_EQ(view.getWindowSize(), expected);

    view.startProcess("/usr/bin/python3", {script("ws.py", printWindowSize)});
    std::ostringstream line;
    // The closing END keeps a number from matching as the prefix of a longer one, such as 59 in
    // 597.
    line << "WS " << expected.rows << ' ' << expected.cols << ' ' << expected.pixelWidth << ' '
         << expected.pixelHeight << " END";
    EXPECT_TRUE(waitFor([&] { return shows(line.str()); })) << screenText();
}

INSTANTIATE_TEST_SUITE_P(Ratios, LocalProcessViewRatioTest, ::testing::Values(1.0, 1.5, 2.0),
                         [](const auto& info) {
                             // Test names may not contain a dot, so the ratio is multiplied by
                             // ten: 1.5 becomes x15.
                             return "x" + std::to_string(static_cast<int>(info.param * 10));
                         });

TEST(LocalProcessWindowSize, ComputedFromCountsCellsAndRatio) {
    struct Case {
        const char* name;
        std::int64_t rows;
        std::int64_t cols;
        std::optional<CellSize> cell;
        double scale;
        WindowSize expected;
    };
    // Pixel sizes are count * cell * scale: 80 * 8 * 2 = 1280 and 24 * 17 * 2 = 816. Without cell
    // metrics both are 0 while rows and columns still count. In the last case 2000 * 30 * 2 =
    // 120000 does not fit the 16-bit field and is held at 65535 instead of wrapping.
    const std::vector<Case> cases = {
        {"retina", 24, 80, CellSize{8, 17}, 2, {24, 80, 1280, 816}},
        {"fractional cut toward zero", 24, 80, CellSize{7.8, 16.6}, 1.5, {24, 80, 936, 597}},
        {"no metrics yet", 25, 80, std::nullopt, 2, {25, 80, 0, 0}},
        {"beyond 16 bits", 1000, 2000, CellSize{30, 80}, 2, {1000, 2000, 65535, 65535}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LocalProcessTerminalView::windowSizeFor(c.rows, c.cols, c.cell, c.scale),
                  c.expected)
            << c.name;
    }
}

TEST_F(LocalProcessViewTest, TypedCommandsRunAndResizesReachTheShell) {
    LocalProcessTerminalView& view = makeLocalView({640, 400});
    // A size change before the start is not told and touches nothing.
    const auto startCols = view.emulator().cols();
    window_->resize(560, 380);
    ASSERT_TRUE(waitFor([&] { return view.emulator().cols() != startCols; }));
    EXPECT_TRUE(owner_->sizes.empty());
    // No startup files and a fixed prompt make the screen predictable; the prompt is awaited
    // before typing.
    view.startProcess("/bin/bash", {"--norc", "--noprofile"},
                      std::vector<std::string>{"TERM=xterm-256color", "PS1=$ ", "HOME=/tmp"});
    const pid_t first = view.process().shellPid();
    view.startProcess("/bin/bash", {"--norc", "--noprofile"});
    EXPECT_EQ(view.process().shellPid(), first) << "a second start while running";
    ASSERT_TRUE(waitFor([&] { return shows("$"); })) << screenText();

    view.setFocus();
    QTest::keyClicks(&view, "echo hi");
    QTest::keyClick(&view, Qt::Key_Return);
    // The newlines on both sides demand a row that is just "hi". The echoed command row also ends
    // in "hi", but with a space before it.
    ASSERT_TRUE(waitFor([&] { return screenText().find("\nhi\n") != std::string::npos; }))
        << screenText();

    const auto before = std::make_pair(static_cast<int>(view.emulator().cols()),
                                       static_cast<int>(view.emulator().rows()));
    window_->resize(480, 300);
    // Waits for a report that differs from the old size and agrees with the emulator's columns, so
    // an earlier report is not taken for the result of this resize.
    ASSERT_TRUE(waitFor([&] {
        return !owner_->sizes.empty() && owner_->sizes.back() != before &&
               owner_->sizes.back().first == view.emulator().cols();
    }));
    const auto [cols, rows] = owner_->sizes.back();
    QTest::keyClicks(&view, "stty size");
    QTest::keyClick(&view, Qt::Key_Return);
    // stty prints rows before columns, the reverse of the pair the owner records.
    const std::string answer = "\n" + std::to_string(rows) + " " + std::to_string(cols) + "\n";
    EXPECT_TRUE(waitFor([&] { return screenText().find(answer) != std::string::npos; }))
        << screenText();
}

// Asks for the clipboard, then for the device attributes, whose answer always comes: whatever
// came before that answer is the clipboard reply, if any.
constexpr const char* askClipboard = "import os, sys, tty\n"
                                     "tty.setraw(0)\n"
                                     "os.write(1, b'\\x1b]52;c;?\\x07\\x1b[c')\n"
                                     "got = b''\n"
                                     "while not got.endswith(b'c'):\n"
                                     "    got += os.read(0, 1)\n"
                                     "print('\\r\\nGOT ' + got.hex() + ' END', flush=True)\n"
                                     "sys.stdin.readline()\n";

TEST_F(LocalProcessViewTest, ClipboardReadsGetNoReplyAndChangeNothing) {
    LocalProcessTerminalView& view = makeLocalView({640, 400});
    QGuiApplication::clipboard()->setText(QStringLiteral("hunter2"));
    view.startProcess("/usr/bin/python3", {script("ask.py", askClipboard)});
    ASSERT_TRUE(waitFor([&] { return shows(" END"); })) << screenText();
    const std::string text = screenText();
    const std::size_t at = text.find("GOT ");
    ASSERT_NE(at, std::string::npos) << text;
    // Skips the four characters of "GOT " and stops before " END", leaving the reply as hex
    // digits.
    const std::string reply = text.substr(at + 4, text.find(" END", at) - at - 4);
    // The reply is exactly the device attributes: ESC "[" ... "c", nothing in front.
    EXPECT_EQ(reply.substr(0, 4), "1b5b") << reply;
    // 5d3532 is "]52" in hex, the start a clipboard answer would have after its ESC.
    EXPECT_EQ(reply.find("5d3532"), std::string::npos) << "an OSC 52 answer: " << reply;
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("hunter2"));
}

TEST_F(LocalProcessViewTest, ClipboardWritesTakeOnlyValidText) {
    LocalProcessTerminalView& view = makeLocalView({640, 400});
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    // "//4=" is the bytes FF FE, not UTF-8: ignored. Then "aGVsbG8=" ("hello") is taken.
    view.startProcess("/bin/sh", {"-c", "printf '\\033]52;c;//4=\\007'; echo first; read x; "
                                        "printf '\\033]52;c;aGVsbG8=\\007'; echo second; read x"});
    // "first" is printed after the invalid write, so once it shows, that write has been processed
    // and an unchanged clipboard means it was ignored. The shell's read holds back the second
    // write until the carriage return is sent.
    ASSERT_TRUE(waitFor([&] { return shows("first"); })) << screenText();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    view.sendInput(std::string_view("\r"));
    ASSERT_TRUE(waitFor([&] { return shows("second"); })) << screenText();
    EXPECT_TRUE(waitFor([&] { return QGuiApplication::clipboard()->text() == "hello"; }));
}

// The cap of remote terminals holds here too: a program's write beyond it is dropped whole.
TEST_F(LocalProcessViewTest, ClipboardWritesBeyondTheCapAreDropped) {
    LocalProcessTerminalView& view = makeLocalView({640, 400});
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    // Builds a shell command that writes the given number of "q" bytes to the clipboard. -w0 keeps
    // the base64 on one line, as line breaks would otherwise land inside the sequence. The letter
    // is ASCII, so the text is valid UTF-8 and its length in characters equals the byte count.
    const auto write = [](std::size_t bytes) {
        return "printf '\\033]52;c;%s\\007' \"$(head -c " + std::to_string(bytes) +
               " /dev/zero | tr '\\0' q | base64 -w0)\"";
    };
    // Tests both sides of the limit, which counts decoded bytes: one byte more is dropped, exactly
    // the limit is taken. The larger write goes first, so the clipboard still holds "before" when
    // it is checked.
    view.startProcess(
        "/bin/sh",
        {"-c", write(TerminalView::maximumClipboardWriteBytes + 1) + "; echo first; read x; " +
                   write(TerminalView::maximumClipboardWriteBytes) + "; echo second; read x"});
    ASSERT_TRUE(waitFor([&] { return shows("first"); })) << screenText();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    view.sendInput(std::string_view("\r"));
    ASSERT_TRUE(waitFor([&] { return shows("second"); })) << screenText();
    EXPECT_TRUE(waitFor([&] {
        return QGuiApplication::clipboard()->text().size() ==
               static_cast<qsizetype>(TerminalView::maximumClipboardWriteBytes);
    }));
}

// Sends a kitty transmission from a file (one RGB pixel) and prints the reply.
constexpr const char* kittyFromFile =
    "import base64, os, sys, tempfile, tty\n"
    "fd, path = tempfile.mkstemp(dir=sys.argv[1])\n"
    "os.write(fd, bytes([255, 0, 0])); os.close(fd)\n"
    "tty.setraw(0)\n"
    "name = base64.b64encode(path.encode()).decode()\n"
    "os.write(1, f'\\x1b_Ga=t,f=24,s=1,v=1,t=f,i=7;{name}\\x1b\\\\'.encode())\n"
    "got = b''\n"
    "while not got.endswith(b'\\x1b\\\\'):\n"
    "    got += os.read(0, 1)\n"
    "print('\\r\\nREPLY ' + got[1:-2].decode() + ' END', flush=True)\n"
    "sys.stdin.readline()\n";

// The script puts one pixel of three bytes in a file in the folder passed as its argument and
// sends only the file's name. An OK for image 7 therefore means that the view read the file.
TEST_F(LocalProcessViewTest, KittyImagesMayComeFromLocalFiles) {
    LocalProcessTerminalView& view = makeLocalView({640, 400});
    view.startProcess("/usr/bin/python3",
                      {script("kitty.py", kittyFromFile), folder_.path().string()});
    // Waits for the end marker alone, so an error reply fails the next check with its text on
    // display instead of running into the timeout.
    ASSERT_TRUE(waitFor([&] { return shows(" END"); })) << screenText();
    EXPECT_TRUE(shows("REPLY _Gi=7;OK END")) << screenText();
}

TEST_F(LocalProcessViewTest, AnEndOfTheChildIsReportedDecodedButTerminateIsNot) {
    LocalProcessTerminalView& view = makeLocalView({640, 400});
    view.startProcess("/bin/sh", {"-c", "exit 3"});
    ASSERT_TRUE(waitFor([&] { return !owner_->ends.empty(); }));
    EXPECT_EQ(owner_->ends.front(), ProcessExit::exited(3));

    // The same view is used again after its child ended. This child blocks on its read, so it is
    // still running when terminate is called.
    view.startProcess("/bin/sh", {"-c", "read x"});
    ASSERT_TRUE(view.process().running());
    view.terminate();
    view.startProcess("/bin/sh", {"-c", "exit 5"});
    // At least two, not exactly two: an unwanted report for the terminated child would then show
    // up in the comparison below, which allows only the exits with 3 and 5.
    ASSERT_TRUE(waitFor([&] { return owner_->ends.size() >= 2; }));
    EXPECT_EQ(owner_->ends, (std::vector{ProcessExit::exited(3), ProcessExit::exited(5)}));
}

} // namespace
} // namespace brisel::testing
