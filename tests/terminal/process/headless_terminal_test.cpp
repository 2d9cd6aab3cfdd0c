/*
 * Runs real programs on a terminal without a window and compares the resulting screen, history,
 * replies and exit codes with what the programs wrote. A fixture creates the terminal on an
 * executor, starts a shell script in it and then drives the executor until a condition holds or
 * time runs out. Output and the end of the child are observed while the executor runs, so a test
 * waits before it looks at either. The parameterized part runs whole programs and fails on a
 * diagnostic about an unknown sequence that is not in a list of known ones.
 */
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <support/list_file.h>
#include <support/test_source_folder.h>
#include <terminal/process/headless_terminal.h>
#include <terminal/process/run_loop_executor.h>

#include "process_table.h"
#include "stdout_capture.h"

namespace brisel {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

TerminalOptions optionsOf(std::int64_t cols, std::int64_t rows) {
    TerminalOptions options = TerminalOptions::defaultOptions();
    options.cols = cols;
    options.rows = rows;
    return options;
}

// Every line of the active screen's ring (history and screen), right-trimmed.
std::vector<std::string> allLines(Terminal& terminal) {
    std::vector<std::string> lines;
    const Buffer& buffer = terminal.buffer();
    for (std::int64_t row = 0; row < buffer.lines().count(); ++row) {
        lines.push_back(buffer.lineAt(row).text(TrimRight::yes));
    }
    return lines;
}

std::string screenRow(Terminal& terminal, std::int64_t row) {
    return terminal.screen().screenRow(static_cast<int>(row)).line.text(TrimRight::yes);
}

std::string screenText(Terminal& terminal) {
    std::string text;
    // The newline after each row keeps a search from matching text that runs across two rows.
    for (std::int64_t row = 0; row < terminal.rows(); ++row) {
        text += screenRow(terminal, row) + "\n";
    }
    return text;
}

// The diagnostics real programs are still known to raise (see the file's head).
std::set<std::string> knownUnhandledSequences() {
    const auto path = nerim::test::testSourceFolder() / "known_unhandled_sequences.txt";
    auto known = nerim::test::readListFile(path);
    // An unreadable list fails the test here but does not stop it. The empty set returned then
    // makes every unknown sequence count as new.
    EXPECT_TRUE(known.has_value()) << path;
    return known.value_or(std::set<std::string>{});
}

// The emulator's diagnostic lines about unknown sequences that are not known already.
std::vector<std::string> newUnknownSequences(const std::string& diagnostics) {
    static const std::string prefix = "Info: ";
    const auto known = knownUnhandledSequences();
    std::vector<std::string> found;
    std::istringstream lines(diagnostics);
    for (std::string line; std::getline(lines, line);) {
        // Lines without "Unknown" are other diagnostics and are passed over.
        if (line.find("Unknown") == std::string::npos) {
            continue;
        }
        // The list holds the texts without the prefix, so it is cut off before the lookup. A line
        // that lacks it is compared whole.
        std::string text = line.starts_with(prefix) ? line.substr(prefix.size()) : line;
        if (!known.contains(text)) {
            found.push_back(text);
        }
    }
    return found;
}

// A test calls make first, since the other helpers use the terminal it creates. Ends are collected
// in a vector rather than a flag, so that a test can also see a second report or none.
class HeadlessTerminalTest : public ::testing::Test {
protected:
    void make(TerminalOptions options, CellSize cellSize = {}) {
        // The callback captures the fixture, so the terminal must not report an end after the
        // fixture is gone.
        headless = HeadlessTerminal::create(
            executor, std::move(options), [this](const ProcessExit& exit) { ends.push_back(exit); },
            cellSize);
    }
    void runShell(const std::string& script) {
        headless->process().startProcess("/bin/sh", {"-c", script});
    }
    bool waitForEnd(std::chrono::milliseconds timeout = 30s) {
        // The wait runs the executor instead of sleeping, since the work that fills the vector is
        // run there.
        return executor->runUntil([&] { return !ends.empty(); }, timeout);
    }
    bool waitForScreen(const std::string& text) {
        return executor->runUntil(
            [&] { return screenText(headless->terminal()).find(text) != std::string::npos; }, 30s);
    }

    // Members are destroyed in reverse order: the terminal is released first, while the vector its
    // callback writes to and the executor still exist.
    std::shared_ptr<RunLoopExecutor> executor = std::make_shared<RunLoopExecutor>();
    std::vector<ProcessExit> ends;
    std::shared_ptr<HeadlessTerminal> headless;
};

TEST_F(HeadlessTerminalTest, ShowsTheOutputAndTheExitCode) {
    make(optionsOf(80, 25));
    runShell("printf hi; exit 3");
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(headless->screenRows().at(0), "hi");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].exitCode(), 3);
}

TEST_F(HeadlessTerminalTest, WindowSizeCountsPixelsOfTheWholeScreen) {
    make(optionsOf(80, 25), CellSize{9, 18});
    // The record is rows, columns, then pixels: 80 columns of 9 make 720 wide, 25 rows of 18 make
    // 450 high.
    EXPECT_EQ(headless->getWindowSize(), (WindowSize{25, 80, 720, 450}));
    EXPECT_EQ(headless->cellPixelSize(headless->terminal()), (std::pair{9, 18}));
    // The program sees the same record.
    runShell("python3 -c 'import fcntl, struct, termios; print(*struct.unpack(\"4H\", "
             "fcntl.ioctl(0, termios.TIOCGWINSZ, bytes(8))))'");
    ASSERT_TRUE(waitForEnd());
    EXPECT_THAT(screenText(headless->terminal()), HasSubstr("25 80 720 450"));
}

TEST_F(HeadlessTerminalTest, SttySizeFollowsAResize) {
    make(optionsOf(80, 25));
    // The first read holds the script back until the resize is done. The second keeps the shell
    // alive until the new size has been seen.
    runShell("stty size; read line; stty size; read line");
    ASSERT_TRUE(waitForScreen("25 80"));
    headless->resize(100, 30);
    EXPECT_EQ(headless->terminal().cols(), 100);
    EXPECT_EQ(headless->terminal().rows(), 30);
    headless->send("\n");
    // stty prints rows before columns, so the resize to 100 columns and 30 rows reads "30 100".
    ASSERT_TRUE(waitForScreen("30 100"));
    // The same text is sent as a string_view here, which covers that kind of argument too.
    headless->send(std::string_view("\n"));
    ASSERT_TRUE(waitForEnd());
}

TEST_F(HeadlessTerminalTest, ChangeScrollbackWithNoneStoresZero) {
    make(optionsOf(80, 25));
    headless->changeScrollback(std::nullopt);
    EXPECT_EQ(headless->terminal().options().scrollback, 0);
    headless->changeScrollback(1000);
    EXPECT_EQ(headless->terminal().options().scrollback, 1000);
}

TEST_F(HeadlessTerminalTest, RepliesReachTheProgram) {
    make(optionsOf(80, 25));
    // Cursor position report: the program asks, the emulator answers through the process.
    runShell("stty raw -echo; printf 'ab\\033[6n'; dd bs=1 count=6 2>/dev/null | od -An -c");
    ASSERT_TRUE(waitForEnd());
    // After "ab" the cursor is in row 1, column 3, so the answer is ESC [ 1 ; 3 R, the six bytes
    // dd waits for. Raw mode lets them through without a newline, and od shows ESC as 033.
    EXPECT_THAT(screenText(headless->terminal()), HasSubstr("033   [   1   ;   3   R"));
}

TEST_F(HeadlessTerminalTest, DirFollowsTheDirectoryTheProgramReports) {
    make(optionsOf(80, 25));
    EXPECT_EQ(headless->dir(), std::nullopt);
    runShell("printf '\\033]7;file://host/tmp/work\\007'; exit 0");
    ASSERT_TRUE(waitForEnd());
    // The address is kept as the program sent it, with scheme and host, and is not reduced to a
    // path.
    EXPECT_EQ(headless->dir(), std::optional<std::string>("file://host/tmp/work"));
}

TEST_F(HeadlessTerminalTest, SentReturnSubmitsAnArmedPromptInput) {
    make(optionsOf(80, 25));
    // A prompt marked with OSC 133 (A: prompt start, B: input start), then a wait for input.
    runShell("printf '\\033]133;A\\007$ \\033]133;B\\007'; read line; exit 0");
    ASSERT_TRUE(waitForScreen("$"));
    // The prompt sign is written before the input mark and may show up earlier, so the armed state
    // needs a wait of its own.
    ASSERT_TRUE(executor->runUntil(
        [&] { return headless->terminal().buffer().semanticInput() == SemanticInputState::armed; },
        30s));
    headless->send("ls");
    // The short run gives a wrong change of state time to happen. Text without a return must leave
    // the input armed.
    executor->runFor(50ms);
    EXPECT_EQ(headless->terminal().buffer().semanticInput(), SemanticInputState::armed);
    headless->send("\r");
    ASSERT_TRUE(executor->runUntil(
        [&] {
            return headless->terminal().buffer().semanticInput() == SemanticInputState::submitted;
        },
        30s));
    ASSERT_TRUE(waitForEnd());
}

TEST_F(HeadlessTerminalTest, FloodArrivesInOrderWithinThePendingBound) {
    TerminalOptions options = optionsOf(80, 25);
    options.scrollback = 3000;
    make(options);
    char dir[] = "/tmp/brisel-flood-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string copy = std::string(dir) + "/flood";
    // tee stores the same lines it sends to the terminal, which gives the test a reference for
    // random data.
    runShell("head -c 10M /dev/urandom | base64 | tee " + copy);
    std::size_t largestWaiting = 0;
    ASSERT_TRUE(executor->runUntil(
        [&] {
            // The condition is checked over and over during the run, so it also serves to sample
            // the largest queue.
            largestWaiting = std::max(largestWaiting, headless->process().pendingBytes());
            return !ends.empty();
        },
        120s));
    // A read begun just below the mark can still add its whole size, hence the extra readSize.
    EXPECT_LE(largestWaiting, LocalProcess::pendingHighWaterBytes + LocalProcess::readSize);
    EXPECT_EQ(ends.at(0).exitCode(), 0);

    std::vector<std::string> written;
    std::ifstream file(copy);
    for (std::string line; std::getline(file, line);) {
        written.push_back(line);
    }
    ::unlink(copy.c_str());
    ::rmdir(dir);
    // 10 MiB are 10,485,760 bytes, or 13,981,016 base64 characters. At 76 per line that is 183,960
    // full lines and one of 56.
    ASSERT_EQ(written.size(), 183961u);
    auto lines = allLines(headless->terminal());
    // The last newline leaves the cursor on an empty row, which is no line of the program.
    while (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    // Without this lower bound an empty or short history would pass the comparison below.
    ASSERT_GE(lines.size(), 3000u);
    // Older lines have left the ring, so only the tail of the file is compared: the last line with
    // the last, and so on back.
    EXPECT_TRUE(std::equal(lines.begin(), lines.end(), written.end() - lines.size()))
        << "the history does not end with the lines the program wrote";
}

TEST_F(HeadlessTerminalTest, ClosingLeavesNoOrphanAndNoZombie) {
    make(optionsOf(80, 25));
    // One sleep runs in the background and one in the foreground. The odd duration makes both easy
    // to find in the process table.
    runShell("sleep 1010.5 & printf started; sleep 1010.5");
    ASSERT_TRUE(waitForScreen("started"));
    headless.reset();
    // Running on for a while would let a late report of the end arrive; closing on purpose must
    // not produce one.
    executor->runFor(200ms);
    EXPECT_TRUE(ends.empty());
    EXPECT_THAT(testing::leftoversAfter("sleep 1010.5", 10s), ::testing::IsEmpty());
}

// An empty `ready` means there is nothing to wait for, and an empty `input` means nothing is
// typed.
struct ProgramCase {
    std::string name;
    std::string script;
    std::string input; // typed once `ready` shows on the screen
    std::string ready;
};

// GoogleTest finds this by argument type and prints just the name, not the whole script.
void PrintTo(const ProgramCase& c, std::ostream* os) {
    *os << c.name;
}

class HeadlessTerminalProgramTest : public HeadlessTerminalTest,
                                    public ::testing::WithParamInterface<ProgramCase> {};

TEST_P(HeadlessTerminalProgramTest, RunsWithoutUnknownSequences) {
    make(optionsOf(80, 25));
    // The diagnostics must be switched on, or the check for unknown sequences would have nothing
    // to look at.
    headless->terminal().setSilentLog(false);
    testing::StdoutCapture capture;
    runShell(GetParam().script);
    // Both waits are stored and asserted only after the diagnostics have been taken, so a failure
    // message can show the final screen.
    bool ready = GetParam().ready.empty() || waitForScreen(GetParam().ready);
    if (ready && !GetParam().input.empty()) {
        headless->send(GetParam().input);
    }
    bool ended = waitForEnd();
    std::string diagnostics = capture.text();
    ASSERT_TRUE(ready) << screenText(headless->terminal());
    ASSERT_TRUE(ended) << screenText(headless->terminal());
    EXPECT_EQ(ends.at(0).exitCode(), 0) << ends.at(0).description();
    EXPECT_THAT(newUnknownSequences(diagnostics), ::testing::IsEmpty()) << diagnostics;
}

// Every string capability of xterm-256color that a program sends, with enough parameters for
// any of them (rep repeats its first as a character, so it gets a letter). Left out are the
// strings that describe what the terminal sends: keys (k...), the report templates u6 and u8,
// mouse reports (xm) and paste markers (PS, PE).
const char* const everyCapability =
    "for cap in $(infocmp -1 -x xterm-256color | sed -n 's/^\\t\\([A-Za-z0-9]*\\)=.*/\\1/p' "
    "| grep -v -x -e 'k.*' -e u6 -e u8 -e xm -e PS -e PE); do "
    "if [ \"$cap\" = rep ]; then set -- 65 3; else set -- 1 2 3 4 5 6 7 8 9; fi; "
    "tput \"$cap\" \"$@\" 2>/dev/null; done; "
    "tput sgr0; tput rmcup; tput cnorm; clear; printf done";

// exec replaces the shell, so the exit code is the program's own. Vim and Less wait for "root"
// from the password file before their quit keys are sent; the other two end by themselves.
INSTANTIATE_TEST_SUITE_P(
    Programs, HeadlessTerminalProgramTest,
    ::testing::Values(ProgramCase{"Vim", "exec vim -u NONE -N /etc/passwd", ":q!\r", "root"},
                      ProgramCase{"Less", "exec less /etc/passwd", "q", "root"},
                      ProgramCase{"Top", "exec top -b -n1", "", ""},
                      ProgramCase{"TputEveryCapability", everyCapability, "", ""}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace brisel
