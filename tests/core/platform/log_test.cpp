/*
 * Checks what the loggers write. The Logger tests read records back from a capturing sink, with a
 * fake clock driving the rate limit. The coreTrace test runs the call in a child process and reads
 * its standard error through a pipe, which leaves the environment and stderr of the test process
 * alone.
 */
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <core/platform/fake_clock.h>
#include <core/platform/log.h>

namespace nerim {
namespace {

using namespace std::chrono_literals;

struct CapturedRecord {
    LogLevel level;
    std::string subsystem;
    std::string category;
    std::string message;
};

class CapturingSink final : public LogSink {
public:
    void write(LogLevel level, std::string_view subsystem, std::string_view category,
               std::string_view message) override {
        std::lock_guard lock(mutex);
        records.push_back(
            {level, std::string(subsystem), std::string(category), std::string(message)});
    }
    std::mutex mutex;
    std::vector<CapturedRecord> records;
};

TEST(LogTest, RecordsCarryTheSubsystemAndTheCategory) {
    auto sink = std::make_shared<CapturingSink>();
    Logger logger("HostSync", sink);
    logger.log(LogLevel::error, "sync failed");
    ASSERT_EQ(sink->records.size(), 1u);
    EXPECT_EQ(sink->records[0].subsystem, "app.nerim-shell");
    EXPECT_EQ(sink->records[0].category, "HostSync");
    EXPECT_EQ(sink->records[0].message, "sync failed");
}

TEST(LogTest, TheRateLimitDropsAFloodAndCountsWhatItDropped) {
    auto sink = std::make_shared<CapturingSink>();
    FakeSuspendingClock clock;
    RateLimitedLogger limited(Logger("Datagrams", sink), clock, LogRate{3, 1s});
    int written = 0;
    for (int i = 0; i < 100; ++i) {
        written += limited.log(LogLevel::notice, "malformed datagram") ? 1 : 0;
    }
    // Three records fit into the one-second window, so 100 - 3 = 97 are dropped. The first record
    // let through after the advance carries that count and clears it, so the one after it has no
    // suffix.
    EXPECT_EQ(written, 3);
    clock.advance(1s);
    EXPECT_TRUE(limited.log(LogLevel::notice, "malformed datagram"));
    ASSERT_EQ(sink->records.size(), 4u);
    EXPECT_EQ(sink->records[3].message, "malformed datagram (97 similar records dropped)");
    EXPECT_TRUE(limited.log(LogLevel::notice, "malformed datagram"));
    EXPECT_EQ(sink->records[4].message, "malformed datagram");
}

// Runs coreTrace in a child process with the given NERIM_TRACE and returns its standard error.
std::string traceOutput(const char* value) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) {
        return "pipe failed";
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipeEnds[1], STDERR_FILENO);
        ::close(pipeEnds[0]);
        // A null value removes the variable, so the unset case does not depend on the environment
        // the tests were started in.
        if (value) {
            ::setenv("NERIM_TRACE", value, 1);
        } else {
            ::unsetenv("NERIM_TRACE");
        }
        coreTrace("attach terminal 7");
        // _exit does not flush stdio buffers, so anything still buffered would be lost without
        // this.
        std::fflush(stderr);
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    std::string output;
    char buffer[256];
    ssize_t n;
    // read returns 0 once no write end is open. The parent has closed its own copy for that
    // reason; otherwise this loop would not end.
    while ((n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0) {
        output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeEnds[0]);
    // The child is reaped after the pipe is drained. Waiting first could block both processes if
    // the output filled the pipe.
    int status = 0;
    ::waitpid(child, &status, 0);
    return output;
}

TEST(LogTest, CoreTraceWritesOnlyWhenNerimTraceIsOne) {
    EXPECT_EQ(traceOutput("1"), "[NerimCore] attach terminal 7\n");
    EXPECT_EQ(traceOutput("0"), "");
    EXPECT_EQ(traceOutput("true"), "");
    EXPECT_EQ(traceOutput(nullptr), "");
}

} // namespace
} // namespace nerim
