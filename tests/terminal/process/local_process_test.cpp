/*
 * Starts real children on a pseudo-terminal and checks their whole life: launch, input, output,
 * resize, pause and end. A recording delegate collects the chunks and exits that the process
 * delivers while the test runs the executor, so nothing is expected to arrive until a wait is
 * entered. Several tests use that to hold the consumer back and measure how much output piles up.
 * Others search the system's process table for a command with an unusual sleep time, to prove that
 * no child outlives its terminal.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <terminal/process/local_process.h>
#include <terminal/process/run_loop_executor.h>

#include "process_table.h"
#include "recording_delegate.h"

namespace brisel {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::RecordingDelegate;

// The span only points into the string. A temporary passed here lives until the end of the full
// statement, which is long enough for a direct call to send but not for storing the span.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Every helper shares one executor, delegate and process, so a test drives all of them from its
// own thread through the waits.
class LocalProcessTest : public ::testing::Test {
protected:
    void runShell(const std::string& script) { process->startProcess("/bin/sh", {"-c", script}); }
    bool waitForEnd(std::chrono::milliseconds timeout = 30s) {
        // Waiting means running the executor; a plain sleep here would leave the delegate without
        // its calls.
        return executor->runUntil([&] { return delegate->ended(); }, timeout);
    }
    bool waitForOutput(const std::string& text) {
        return executor->runUntil([&] { return delegate->saw(text); }, 30s);
    }

    std::shared_ptr<RunLoopExecutor> executor = std::make_shared<RunLoopExecutor>();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    // Declared last and so destroyed first, while the fixture's delegate and executor still exist.
    std::unique_ptr<LocalProcess> process = std::make_unique<LocalProcess>(delegate, executor);
};

struct ExitCase {
    std::string name;
    std::string script;
    std::string output;
    ProcessExit exit;
};

void PrintTo(const ExitCase& c, std::ostream* os) {
    *os << c.name;
}

class LocalProcessExitTest : public LocalProcessTest,
                             public ::testing::WithParamInterface<ExitCase> {};

TEST_P(LocalProcessExitTest, ReportsTheDecodedEndAfterTheLastByte) {
    runShell(GetParam().script);
    // This must hold even for a script that exits at once, because the end has not been delivered
    // before the executor runs.
    ASSERT_TRUE(process->running());
    ASSERT_TRUE(waitForEnd());
    // The extra time would let a second report arrive, so the count of one below means exactly
    // one.
    executor->runFor(100ms);
    ASSERT_EQ(delegate->exits.size(), 1u);
    EXPECT_EQ(delegate->exits[0], GetParam().exit) << delegate->exits[0].description();
    EXPECT_EQ(delegate->output, GetParam().output);
    // The output size noted at the end equals the final size, so no byte came after the report.
    EXPECT_EQ(delegate->outputAtExit, delegate->output.size());
    EXPECT_FALSE(process->running());
    EXPECT_EQ(process->childfd(), -1);
}

// In a raw wait status, 1 means killed by signal 1 while exit code 1 is 256, so the second case
// shows that the status is decoded. In the last case the background sleep keeps the terminal open
// after the shell is gone, so the end cannot depend on the terminal closing.
INSTANTIATE_TEST_SUITE_P(
    Exits, LocalProcessExitTest,
    ::testing::Values(ExitCase{"CodeThree", "printf hi; exit 3", "hi", ProcessExit::exited(3)},
                      ExitCase{"CodeOneIsNotAWaitStatus", "exit 1", "", ProcessExit::exited(1)},
                      ExitCase{"KilledBySignal", "kill -9 $$", "", ProcessExit::signaled(9)},
                      ExitCase{"LongOutputThenExit",
                               "head -c 300000 /dev/zero | tr '\\0' x; exit 5",
                               std::string(300000, 'x'), ProcessExit::exited(5)},
                      ExitCase{"ExitWhileBackgroundJobHoldsTheTerminal",
                               "sleep 1003.5 & printf bye; exit 4", "bye", ProcessExit::exited(4)}),
    [](const auto& info) { return info.param.name; });

TEST_F(LocalProcessTest, BackgroundJobIsHungUpWhenTheShellExits) {
    // A shell run with -c has no job control, so the sleep stays in the shell's own process group
    // and session.
    runShell("sleep 1004.5 & exit 0");
    ASSERT_TRUE(waitForEnd());
    EXPECT_THAT(testing::leftoversAfter("sleep 1004.5", 5s), ::testing::IsEmpty());
}

struct LaunchFailureCase {
    std::string name;
    std::string executable;
    std::string reason;
};

void PrintTo(const LaunchFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class LocalProcessLaunchFailureTest : public LocalProcessTest,
                                      public ::testing::WithParamInterface<LaunchFailureCase> {};

// A program that cannot be started takes the same path as one that ended: one report through the
// delegate, with no exit code and with a text that names the program and the reason.
TEST_P(LocalProcessLaunchFailureTest, IsReportedAsAnEndWithTheReason) {
    process->startProcess(GetParam().executable);
    ASSERT_TRUE(waitForEnd());
    ASSERT_EQ(delegate->exits.size(), 1u);
    const ProcessExit& exit = delegate->exits[0];
    EXPECT_EQ(exit.kind, ProcessExit::Kind::launchFailed);
    EXPECT_EQ(exit.exitCode(), std::nullopt);
    EXPECT_THAT(exit.description(), HasSubstr(GetParam().executable));
    EXPECT_THAT(exit.description(), HasSubstr(GetParam().reason));
    EXPECT_FALSE(process->running());
    EXPECT_EQ(delegate->output, "");
}

// The relative name fails although a shell exists, since the executable is taken as a path and not
// searched for in PATH.
INSTANTIATE_TEST_SUITE_P(
    Launches, LocalProcessLaunchFailureTest,
    ::testing::Values(LaunchFailureCase{"Missing", "/nonexistent/program",
                                        "No such file or directory"},
                      LaunchFailureCase{"NotExecutable", "/etc/passwd", "Permission denied"},
                      LaunchFailureCase{"Relative", "sh", "No such file or directory"}),
    [](const auto& info) { return info.param.name; });

TEST_F(LocalProcessTest, NoTerminalToBeHadIsReportedAsAFailedLaunch) {
    // Only two descriptors left: enough for the exec-status pipe, none for the pseudo-terminal.
    // (Two, not none, so that the sanitizers can still check the error's type.)
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // dup returns the lowest free number, so these two calls find the next two descriptors that
    // would be handed out.
    const int firstFree = ::dup(0);
    const int secondFree = ::dup(0);
    ASSERT_GE(firstFree, 0);
    ASSERT_GT(secondFree, firstFree);
    ::close(firstFree);
    ::close(secondFree);
    rlimit few = saved;
    // The limit is one above the highest number allowed. If 5 and 6 are free, it becomes 7 and
    // just those two can be opened.
    few.rlim_cur = static_cast<rlim_t>(secondFree) + 1;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
    runShell("exit 0");
    ::setrlimit(RLIMIT_NOFILE, &saved);

    EXPECT_FALSE(process->running());
    // The caller must not be called back from within startProcess, so the failure is held until
    // the executor runs.
    EXPECT_TRUE(delegate->exits.empty()) << "reported inside the call";
    ASSERT_TRUE(waitForEnd());
    ASSERT_EQ(delegate->exits.size(), 1u);
    EXPECT_EQ(delegate->exits[0].kind, ProcessExit::Kind::launchFailed);
    EXPECT_EQ(delegate->exits[0].description(), "cannot start /bin/sh: Too many open files");
}

TEST_F(LocalProcessTest, StartsWithTheDelegatesSizeAndFollowsAResize) {
    // The order is rows, columns, width and height in pixels. The child sees this size in its
    // first command, without a resize.
    delegate->windowSize = {24, 80, 640, 384};
    runShell("stty size; read line; stty size");
    // The terminal turns each newline the child writes into CR LF, which is why expected output
    // here ends in both.
    ASSERT_TRUE(waitForOutput("24 80\r\n"));
    EXPECT_EQ(process->setWindowSize({30, 100, 800, 480}), 0);
    process->send(bytesOf("\n"));
    ASSERT_TRUE(waitForEnd());
    EXPECT_THAT(delegate->output, HasSubstr("30 100\r\n"));
}

TEST_F(LocalProcessTest, ResizeWithoutAChildTouchesNothing) {
    // With no child there is no terminal to resize, and the call says so with -1.
    EXPECT_EQ(process->setWindowSize({30, 100, 0, 0}), -1);
    EXPECT_EQ(process->childfd(), -1);
}

TEST_F(LocalProcessTest, SendsInputInOrderEvenWhenTheChildReadsSlowly) {
    // Far more than the terminal's input buffer: the writes must queue, not block or drop.
    runShell("stty raw -echo; printf ready; head -c 1000000 | md5sum");
    // Input sent before raw mode is set would be echoed and handled line by line, so the test
    // waits for the marker.
    ASSERT_TRUE(waitForOutput("ready"));
    std::string input;
    for (int i = 0; input.size() < 1000000; ++i) {
        // Counting numbers make each stretch of the input different, so a lost or swapped piece
        // changes the checksum.
        input += std::to_string(i) + ",";
    }
    // The child reads exactly this many bytes. With fewer, head would wait for ever.
    input.resize(1000000);
    // The input goes out in 16 pieces: 15 of 65,536 bytes and a last one of 16,960.
    for (std::size_t offset = 0; offset < input.size(); offset += 65536) {
        process->send(bytesOf(input.substr(offset, 65536)));
    }
    ASSERT_TRUE(waitForEnd());
    std::string expected;
    {
        char path[] = "/tmp/brisel-input-XXXXXX";
        int fd = ::mkstemp(path);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
        ::close(fd);
        // md5sum itself computes the expected value from a file with the same bytes. The pointer's
        // deleter is pclose, since the stream comes from popen.
        std::unique_ptr<FILE, int (*)(FILE*)> md5(
            ::popen(("md5sum < " + std::string(path)).c_str(), "r"), ::pclose);
        char line[128] = {};
        ASSERT_NE(std::fgets(line, sizeof line, md5.get()), nullptr);
        // The checksum is the first 32 characters; a file name mark follows it.
        expected = std::string(line).substr(0, 32);
        ::unlink(path);
    }
    EXPECT_THAT(delegate->output, HasSubstr(expected));
}

TEST_F(LocalProcessTest, InputIsDroppedWhenNotRunning) {
    process->send(bytesOf("ignored\n"));
    runShell("read line; printf 'got:%s' \"$line\"");
    // Sent straight after the start, with no wait: from then on input counts, even if the shell
    // has not reached its read yet.
    process->send(bytesOf("abc\n"));
    ASSERT_TRUE(waitForEnd());
    EXPECT_THAT(delegate->output, HasSubstr("got:abc"));
    EXPECT_THAT(delegate->output, ::testing::Not(HasSubstr("ignored")));
}

TEST_F(LocalProcessTest, StartWhileRunningKeepsTheChild) {
    runShell("read line");
    const pid_t first = process->shellPid();
    // A second start is ignored. The unchanged pid and the final exit code 0, not 9, show that the
    // first child went on.
    process->startProcess("/bin/sh", {"-c", "exit 9"});
    EXPECT_EQ(process->shellPid(), first);
    process->send(bytesOf("\n"));
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(delegate->exits.at(0), ProcessExit::exited(0));
}

TEST_F(LocalProcessTest, ChildHasOnlyItsTerminalAndADefaultSignalState) {
    // Descriptors and signal state the child must not inherit: an inheritable pipe, another
    // terminal's master, an ignored SIGPIPE and a blocked SIGUSR1.
    int leaked[2];
    ASSERT_EQ(::pipe(leaked), 0);
    auto otherDelegate = std::make_shared<RecordingDelegate>();
    LocalProcess other(otherDelegate, executor);
    other.startProcess("/bin/sh", {"-c", "read line"});
    ASSERT_GE(other.childfd(), 0);
    // The flag closes this master when another child is executed, so that child cannot hold a
    // foreign terminal open.
    EXPECT_NE(::fcntl(other.childfd(), F_GETFD) & FD_CLOEXEC, 0);
    struct sigaction ignore {
    }, savedPipe{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &savedPipe);
    sigset_t usr1, savedMask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &usr1, &savedMask);

    // $$ is the shell's own pid, so the listing shows the shell's descriptors, not those of ls.
    // With SIGPIPE ignored, yes would report a write error once head has left instead of ending
    // silently.
    runShell("ls -1 /proc/$$/fd; grep -E '^Sig(Blk|Ign)' /proc/self/status; yes | head -n 2");

    ::pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
    ::sigaction(SIGPIPE, &savedPipe, nullptr);
    ::close(leaked[0]);
    ::close(leaked[1]);
    ASSERT_TRUE(waitForEnd());
    // Only 0, 1 and 2 are open, and both signal masks are all zero although the parent had a
    // blocked and an ignored signal at the start.
    EXPECT_EQ(delegate->output, "0\r\n1\r\n2\r\n"
                                "SigBlk:\t0000000000000000\r\n"
                                "SigIgn:\t0000000000000000\r\n"
                                "y\r\ny\r\n");
    EXPECT_EQ(delegate->exits.at(0), ProcessExit::exited(0));
}

TEST_F(LocalProcessTest, FloodArrivesWholeWhileWaitingOutputStaysBounded) {
    char dir[] = "/tmp/brisel-flood-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string copy = std::string(dir) + "/flood";
    std::size_t largestWaiting = 0;
    delegate->onData = [&](std::span<const std::uint8_t>) {
        // Sampling inside the delivery covers the time when the queue is being filled and emptied
        // at once.
        largestWaiting = std::max(largestWaiting, process->pendingBytes());
    };
    runShell("head -c 10M /dev/urandom | base64 | tee " + copy);

    // The GUI thread is busy: reading stops at the high-water mark, give or take one read.
    std::size_t waiting = 0;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // The executor is not run in this loop, so nothing is taken from the queue. Five equal samples
    // in a row, 100 ms apart and at or above the mark, count as stopped; any change sets the count
    // back to 0.
    for (int stable = 0; stable < 5 && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(100ms);
        std::size_t now = process->pendingBytes();
        stable = now == waiting && now >= LocalProcess::pendingHighWaterBytes ? stable + 1 : 0;
        waiting = now;
    }
    EXPECT_GE(waiting, LocalProcess::pendingHighWaterBytes);
    EXPECT_LE(waiting, LocalProcess::pendingHighWaterBytes + LocalProcess::readSize);

    ASSERT_TRUE(waitForEnd(60s));
    EXPECT_LE(largestWaiting, LocalProcess::pendingHighWaterBytes + LocalProcess::readSize);
    EXPECT_EQ(delegate->exits.at(0), ProcessExit::exited(0));
    std::ifstream file(copy, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    std::string expected;
    for (char c : content.str()) {
        // The file holds bare newlines while the delegate saw CR LF, so the same change is made to
        // the reference.
        if (c == '\n') {
            expected += '\r';
        }
        expected += c;
    }
    // 13,981,016 characters plus two line end bytes for each of 183,961 lines.
    EXPECT_EQ(expected.size(), 14348938u); // 10 MiB in base64 lines of 76 columns, CR LF
    // Compared as a plain condition, so that a failure does not print two texts of 14 MB.
    EXPECT_TRUE(delegate->output == expected) << "output differs from what the child wrote";
    ::unlink(copy.c_str());
    ::rmdir(dir);
}

TEST_F(LocalProcessTest, PausedDeliveryKeepsOutputAndTheEndWaitingWithinTheBound) {
    // Paused after the first chunk, as a terminal holding output back behind a read pauses it.
    delegate->onData = [&](std::span<const std::uint8_t>) { process->pauseDelivery(); };
    runShell("echo first; head -c 8000000 /dev/zero | tr '\\0' y; echo; echo last");
    ASSERT_TRUE(waitForOutput("first"));
    const std::size_t delivered = delegate->output.size();
    ASSERT_TRUE(executor->runUntil(
        [&] { return process->pendingBytes() >= LocalProcess::pendingHighWaterBytes; }, 30s));
    executor->runFor(300ms);
    EXPECT_EQ(delegate->output.size(), delivered) << "nothing is delivered while paused";
    EXPECT_LE(process->pendingBytes(),
              LocalProcess::pendingHighWaterBytes + LocalProcess::readSize);
    EXPECT_FALSE(delegate->ended()) << "the child waits on the full pseudo-terminal";

    // The callback has to go first, or the next chunk delivered would pause the process again.
    delegate->onData = nullptr;
    process->resumeDelivery();
    ASSERT_TRUE(waitForEnd(60s));
    // The 8 bytes at the end are CR LF after the long line and "last" with its own CR LF, 2 + 6.
    EXPECT_EQ(delegate->output.size(), std::string("first\r\n").size() + 8'000'000 + 8);
    EXPECT_EQ(delegate->outputAtExit, delegate->output.size()) << "the end after the last byte";
}

TEST_F(LocalProcessTest, SynchronousDeliveryReadsNothingAheadOfTheDelegate) {
    // The fixture's process, which was never started, is replaced because the delivery mode is
    // chosen at construction.
    process = std::make_unique<LocalProcess>(delegate, executor, DeliveryMode::synchronous);
    std::size_t largestWaiting = 0;
    delegate->onData = [&](std::span<const std::uint8_t>) {
        std::this_thread::sleep_for(1ms); // a slow consumer gives read-ahead its chance
        largestWaiting = std::max(largestWaiting, process->pendingBytes());
    };
    runShell("head -c 2000000 /dev/zero | tr '\\0' y");
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(delegate->output, std::string(2000000, 'y'));
    // Zero at each chunk means the next read starts only after the delegate has returned.
    EXPECT_EQ(largestWaiting, 0u);
    // With a single chunk there would have been no later read that could run ahead.
    EXPECT_GT(delegate->chunks, 1u);
}

enum class Ending { terminate, destroy };

// `marker` is the command line text to look for afterwards, so each case uses its own sleep time
// and cannot find another's leftovers.
struct EndingCase {
    std::string name;
    Ending ending;
    std::string script;
    std::string marker;
};

void PrintTo(const EndingCase& c, std::ostream* os) {
    *os << c.name;
}

class LocalProcessEndingTest : public LocalProcessTest,
                               public ::testing::WithParamInterface<EndingCase> {};

TEST_P(LocalProcessEndingTest, LeavesNoOrphanAndNoZombie) {
    runShell(GetParam().script);
    ASSERT_TRUE(waitForOutput("started"));
    if (GetParam().ending == Ending::terminate) {
        // The object is back in its idle state as soon as terminate returns, without the executor
        // running.
        process->terminate();
        EXPECT_FALSE(process->running());
        EXPECT_EQ(process->childfd(), -1);
    } else {
        process.reset();
    }
    executor->runFor(300ms);
    // An end the owner asked for is not reported to the delegate, neither by terminate nor by
    // destruction.
    EXPECT_TRUE(delegate->exits.empty());
    EXPECT_THAT(testing::leftoversAfter(GetParam().marker, 10s), ::testing::IsEmpty());
}

// Signals ignored through trap stay ignored across exec, so the sleep of the last case survives
// HUP and TERM and needs a stronger signal.
INSTANTIATE_TEST_SUITE_P(
    Endings, LocalProcessEndingTest,
    ::testing::Values(EndingCase{"Terminate", Ending::terminate,
                                 "sleep 1005.5 & printf started; sleep 1005.5; wait",
                                 "sleep 1005.5"},
                      EndingCase{"Destroy", Ending::destroy,
                                 "sleep 1006.5 & printf started; sleep 1006.5", "sleep 1006.5"},
                      EndingCase{"ChildIgnoringHangUpAndTerm", Ending::terminate,
                                 "trap '' HUP TERM; printf started; exec sleep 1007.5",
                                 "sleep 1007.5"}),
    [](const auto& info) { return info.param.name; });

TEST_F(LocalProcessTest, CanStartAgainAfterTerminate) {
    runShell("printf first; read line");
    ASSERT_TRUE(waitForOutput("first"));
    process->terminate();
    runShell("printf second; exit 2");
    ASSERT_TRUE(waitForEnd());
    // The first entry already belongs to the second child, so the terminated one left no report
    // behind.
    EXPECT_EQ(delegate->exits.at(0), ProcessExit::exited(2));
    EXPECT_THAT(delegate->output, HasSubstr("second"));
}

TEST_F(LocalProcessTest, ReleasedDelegateConsumesOutputSilently) {
    // Six million bytes keep the child writing, so it can exit only if somebody goes on emptying
    // the terminal.
    runShell("head -c 6000000 /dev/zero; exit 0");
    const pid_t pid = process->shellPid();
    executor->runFor(200ms);
    // This drops the fixture's reference while output may still be on its way.
    delegate.reset();
    // With nobody to deliver to, the queue still drains and the child ends and is reaped.
    EXPECT_TRUE(
        executor->runUntil([&] { return !process->running() && ::kill(pid, 0) != 0; }, 30s));
}

TEST_F(LocalProcessTest, HostLoggingWritesEachChunkToItsOwnFile) {
    char dir[] = "/tmp/brisel-log-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    process->setHostLogging(std::string(dir));
    runShell("printf logged; exit 0");
    ASSERT_TRUE(waitForEnd());
    std::string logged;
    for (int n = 0;; ++n) {
        // Files are numbered from log-0 without gaps, so the first one that cannot be opened ends
        // the loop. Joined in that order they must give the delivered output.
        std::ifstream file(std::string(dir) + "/log-" + std::to_string(n), std::ios::binary);
        if (!file) {
            break;
        }
        logged.append(std::istreambuf_iterator<char>(file), {});
    }
    EXPECT_EQ(logged, delegate->output);
    EXPECT_EQ(logged, "logged");
    std::filesystem::remove_all(dir);
}

TEST(LocalProcessLifetime, ExecutorThatNeverRunsAgainFreesWhatWasPosted) {
    // Turns queued on an executor that is dropped unrun must not keep the child's channel and
    // the executor alive through each other (the leak checker sees it at exit).
    auto executor = std::make_shared<RunLoopExecutor>();
    auto delegate = std::make_shared<RecordingDelegate>();
    auto process = std::make_unique<LocalProcess>(delegate, executor);
    process->startProcess("/bin/sh", {"-c", "printf 'waiting output'; exit 0"});
    // The child ends and its output is read during this sleep, but the executor never runs, so the
    // resulting turns stay queued.
    std::this_thread::sleep_for(300ms);
    // The process goes first and the executor, with its unrun turns, after it.
    process.reset();
    executor.reset();
    EXPECT_TRUE(delegate->output.empty());
}

} // namespace
} // namespace brisel
