/*
 * Checks the sink that writes latency records as JSON lines to a file it creates itself. The
 * fixture gives a test a new temporary directory and a path in it where nothing exists yet, which
 * matters because the sink refuses a path that is already taken. The tests then look at the file
 * from outside: its mode, its lines, its size at the budget and the flags of its descriptor. The
 * last one checks the names of the trace points.
 */
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <core/streaming/terminal_latency_trace.h>

namespace nerim {
namespace {

namespace Trace = NerimTerminalLatencyTrace;

class TraceFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/nerim-trace-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
        path_ = directory_ + "/trace.jsonl";
    }
    // The file goes first because rmdir removes only an empty directory. If a test left no file,
    // unlink just fails and nothing else changes.
    void TearDown() override {
        ::unlink(path_.c_str());
        ::rmdir(directory_.c_str());
    }

    std::string contents() const {
        std::ifstream in(path_);
        std::stringstream buffer;
        buffer << in.rdbuf();
        return buffer.str();
    }

    std::string directory_;
    std::string path_;
};

TEST_F(TraceFile, CreatesTheFileWithMode0600AndWritesSortedJSONLines) {
    {
        Trace::Sink sink(path_);
        ASSERT_TRUE(sink.hasHandle());
        sink.record(Trace::Point::delivery, {.id = 9, .generation = 4, .count = 2, .depth = 1});
        sink.record(Trace::Point::negotiated, {.id = 9, .datagrams = 2, .ack = 1});
    }
    struct stat info {};
    ASSERT_EQ(::stat(path_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    std::istringstream lines(contents());
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        const auto record = nlohmann::json::parse(line);
        std::vector<std::string> keys;
        for (const auto& [key, value] : record.items()) {
            keys.push_back(key);
        }
        // The two records set different fields, yet both must show all eleven keys, so fields that
        // were not set are written too.
        EXPECT_EQ(keys,
                  (std::vector<std::string>{"ack", "bytes", "count", "datagrams", "depth", "event",
                                            "generation", "id", "momentum", "ns", "phase"}));
        EXPECT_EQ(line.find(' '), std::string::npos) << "compact JSON";
        ++count;
    }
    EXPECT_EQ(count, 2);
    EXPECT_EQ(nlohmann::json::parse(contents().substr(0, contents().find('\n')))["event"],
              "delivery");
}

TEST_F(TraceFile, NeverWritesOverAnExistingFileOrToARelativePath) {
    { std::ofstream(path_) << "keep"; }
    Trace::Sink existing(path_);
    EXPECT_FALSE(existing.hasHandle());
    // Recording without a handle has to do nothing, which spares callers a check before each
    // record.
    existing.record(Trace::Point::received);
    EXPECT_EQ(contents(), "keep");
    EXPECT_FALSE(Trace::Sink("relative/trace.jsonl").hasHandle());
    EXPECT_FALSE(Trace::Sink("").hasHandle());
}

TEST_F(TraceFile, StopsForGoodAtTheBudget) {
    Trace::Sink sink(path_);
    const std::string line(1'048'576, 'x');
    for (int i = 0; i < 3; ++i) {
        sink.write(line);
    }
    // Three lines of 1'048'576 bytes leave room for exactly one more in the 4 MiB budget. The next
    // write is 11 + 1'048'566 = 1'048'577 bytes and is dropped whole, not cut to fit. The short
    // line after it would fit but is dropped as well, since the sink has stopped.
    const std::string last(1'048'576 - 10, 'y');
    sink.write(std::string(11, 'z') + last); // one byte too many: stops
    sink.write("short\n");
    EXPECT_EQ(contents().size(), 3U * 1'048'576);

    ::unlink(path_.c_str());
    // The old file had to be unlinked first, as a sink does not open an existing one.
    Trace::Sink exact(path_);
    for (int i = 0; i < 4; ++i) {
        exact.write(line); // ends exactly at 4 MiB
    }
    // The budget is inclusive: the fourth line fills it to the last byte, and only this write is
    // refused.
    exact.write("a\n");
    EXPECT_EQ(contents().size(), static_cast<std::size_t>(Trace::Sink::budgetBytes));
}

TEST(TraceFileNoDescriptorLeak, FileIsCloseOnExec) {
    char pattern[] = "/tmp/nerim-trace-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string path = std::string(pattern) + "/t";
    {
        Trace::Sink sink(path);
        ASSERT_TRUE(sink.hasHandle());
        // The sink's descriptor is the newest one; find it among the open descriptors.
        bool found = false;
        // Descriptors 0 to 2 are the standard streams, so the search starts after them.
        for (int fd = 3; fd < 1024; ++fd) {
            char link[256] = {};
            const std::string proc = "/proc/self/fd/" + std::to_string(fd);
            // readlink adds no terminator. Reading one byte less than the zeroed buffer holds
            // keeps a zero at the end for the comparison with path.
            const ssize_t n = ::readlink(proc.c_str(), link, sizeof link - 1);
            if (n > 0 && path == link) {
                EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
                found = true;
            }
        }
        EXPECT_TRUE(found);
    }
    ::unlink(path.c_str());
    ::rmdir(pattern);
}

TEST(TracePoint, NamesRoundTripAndNothingElseParses) {
    // Covers the points with values 0 to 19; one added after them is tested only when this bound
    // is raised.
    for (int i = 0; i < 20; ++i) {
        const auto point = static_cast<Trace::Point>(i);
        EXPECT_EQ(Trace::pointNamed(Trace::rawValue(point)), point);
    }
    // Names are matched by exact case, so the capital letter makes this one unknown.
    EXPECT_EQ(Trace::pointNamed("Delivery"), std::nullopt);
    EXPECT_EQ(Trace::rawValue(Trace::Point::validationCompleted), "validationCompleted");
}

} // namespace
} // namespace nerim
