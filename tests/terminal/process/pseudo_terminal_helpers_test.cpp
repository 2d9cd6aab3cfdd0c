/*
 * Runs small system programs on a pseudo-terminal and checks what they print, how they end and
 * which errno a failed exec reports. All tests but the last hand the new child straight to
 * readToEnd, which drains the terminal, reaps the child and then looks for an exec error. The last
 * one steps a live shell with newlines, to change the window size and count unread bytes in
 * between. Expected output has \r\n because the terminal turns a newline into that pair.
 */
#include <cerrno>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <terminal/process/pseudo_terminal_helpers.h>

namespace brisel {
namespace {

struct Run {
    std::string output;
    int status = -1;
    std::optional<int> execError;
};

// Reads the child's terminal to its end and reaps the child.
Run readToEnd(ForkedChild child) {
    Run run;
    char buffer[4096];
    for (;;) {
        // Draining comes before waitpid, since a child blocked on a full terminal buffer would
        // never exit and the wait would hang.
        ssize_t count = ::read(child.masterFd.get(), buffer, sizeof buffer);
        if (count > 0) {
            run.output.append(buffer, static_cast<std::size_t>(count));
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else {
            break; // EIO: the child's side is closed
        }
    }
    ::waitpid(child.pid, &run.status, 0);
    int error = 0;
    // Only a whole int counts as an errno; an end of file or a failed read leaves execError empty.
    if (::read(child.execStatus.get(), &error, sizeof error) == sizeof error) {
        run.execError = error;
    }
    return run;
}

std::string currentDirectory() {
    char buffer[4096];
    return ::getcwd(buffer, sizeof buffer) ? buffer : "";
}

const WindowSize size{24, 80, 0, 0};

TEST(PseudoTerminalHelpers, RunsTheProgramWithExactlyItsArgumentsAndEnvironment) {
    auto env = readToEnd(
        PseudoTerminalHelpers::fork("/usr/bin/env", {"env"}, {"A=1", "B=two"}, std::nullopt, size));
    EXPECT_EQ(env.output, "A=1\r\nB=two\r\n");
    // With -c and no further operands, $0 is the shell's own argv[0], so this shows that the first
    // list entry is passed as the name in place of the path.
    auto zero = readToEnd(PseudoTerminalHelpers::fork(
        "/bin/sh", {"zero", "-c", "printf '%s' \"$0\""}, {}, std::nullopt, size));
    EXPECT_EQ(zero.output, "zero");
    EXPECT_EQ(zero.status, 0);
}

TEST(PseudoTerminalHelpers, EmptyArgumentListStillRunsTheProgram) {
    auto run = readToEnd(PseudoTerminalHelpers::fork("/bin/true", {}, {}, std::nullopt, size));
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0);
    EXPECT_EQ(run.execError, std::nullopt);
}

TEST(PseudoTerminalHelpers, WorkingDirectoryIsEnteredOrLeftAsInherited) {
    auto root = readToEnd(PseudoTerminalHelpers::fork("/bin/pwd", {"pwd"}, {}, "/", size));
    EXPECT_EQ(root.output, "/\r\n");
    // A directory that can't be entered doesn't stop the launch: the program runs in this
    // process's own directory.
    auto missing = readToEnd(
        PseudoTerminalHelpers::fork("/bin/pwd", {"pwd"}, {}, "/nonexistent-directory", size));
    EXPECT_EQ(missing.output, currentDirectory() + "\r\n");
}

TEST(PseudoTerminalHelpers, WindowSizeIsPassedThroughUnchanged) {
    auto zero = readToEnd(PseudoTerminalHelpers::fork("/bin/stty", {"stty", "size"}, {},
                                                      std::nullopt, WindowSize{0, 0, 0, 0}));
    EXPECT_EQ(zero.output, "0 0\r\n");
    auto large = readToEnd(PseudoTerminalHelpers::fork("/bin/stty", {"stty", "size"}, {},
                                                       std::nullopt, WindowSize{500, 1000, 0, 0}));
    EXPECT_EQ(large.output, "500 1000\r\n");
}

TEST(PseudoTerminalHelpers, MissingExecutableEndsTheChildWith127AndItsErrno) {
    auto run = readToEnd(
        PseudoTerminalHelpers::fork("/nonexistent/program", {"x"}, {}, std::nullopt, size));
    // A program may itself return 127, so the errno is what tells a failed exec apart.
    EXPECT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 127);
    EXPECT_EQ(run.execError, ENOENT);
}

TEST(PseudoTerminalHelpers, WinSizeAndAvailableBytesWorkOnTheMaster) {
    // The first read holds the shell until the new size is set, the second keeps the terminal open
    // while bytes are counted, and the third lets it end.
    ForkedChild child = PseudoTerminalHelpers::fork(
        "/bin/sh", {"sh", "-c", "read line; stty size; printf abc; read line; read line"}, {},
        std::nullopt, size);
    EXPECT_EQ(PseudoTerminalHelpers::setWinSize(child.masterFd.get(), {33, 101, 0, 0}), 0);
    EXPECT_EQ(::write(child.masterFd.get(), "\n", 1), 1);
    // Echo of the newline, the size and "abc".
    const std::int32_t expected =
        static_cast<std::int32_t>(std::string("\r\n33 101\r\nabc").size());
    PseudoTerminalHelpers::AvailableBytes available;
    // Output arrives in pieces, so the count is polled for about 2 seconds (200 * 10 ms) until it
    // reaches 2 + 6 + 2 + 3 = 13.
    for (int i = 0; i < 200 && available.size < expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        available = PseudoTerminalHelpers::availableBytes(child.masterFd.get());
    }
    EXPECT_EQ(available.status, 0);
    EXPECT_EQ(available.size, expected);
    EXPECT_EQ(::write(child.masterFd.get(), "\n", 1), 1);
    // Nothing has been read yet, so the echo of the second newline adds its two bytes to the 13
    // already waiting.
    for (int i = 0; i < 200 && available.size < expected + 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        available = PseudoTerminalHelpers::availableBytes(child.masterFd.get());
    }
    EXPECT_EQ(available.size, expected + 2);
    // The echo of the newline that ends the shell races its exit, which closes the terminal.
    EXPECT_EQ(::write(child.masterFd.get(), "\n", 1), 1);
    auto run = readToEnd(std::move(child));
    EXPECT_TRUE(run.output == "\r\n33 101\r\nabc\r\n" || run.output == "\r\n33 101\r\nabc\r\n\r\n")
        << run.output;
    EXPECT_EQ(PseudoTerminalHelpers::setWinSize(-1, size), -1);
}

} // namespace
} // namespace brisel
