/*
 * Drives NerimSerialConnection over a pair of linked pseudo-terminals run by socat: the connection
 * opens device A, and the test holds device B and plays the machine at the other end. Results show
 * in the events an EventRecorder collects, in the bytes that reach B, and in the descriptors the
 * process has open. The test thread never runs the connection's context itself, so events are
 * waited for, and lifetimes and descriptors are polled up to a deadline. Most tests open, wait for
 * the opened event, act, and then check that no further event came.
 */
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <asio/posix/stream_descriptor.hpp>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <core/platform/core_context.h>
#include <core/serial/nerim_serial_connection.h>
#include <support/run_command.h>
#include <support/socat_pair.h>

#include "serial_test_support.h"

namespace nerim {
namespace {

using namespace std::chrono_literals;
using Event = NerimSerialConnectionEvent;
using Kind = Event::Kind;

// Multiplying by 7 alone would repeat every 256 bytes, so i / 251 adds a slow shift: byte 0 is 0,
// byte 1 is 7, and byte 256 is (1792 + 1) & 0xFF = 1. A lost or swapped 256-byte block therefore
// changes the values.
std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF);
    }
    return bytes;
}

// A write may take only part of the bytes, so the loop goes on from done; an interrupted call adds
// 0 and is tried again. A failed assertion leaves only this helper, and the calling test goes on.
void writeAll(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        ASSERT_TRUE(n > 0 || errno == EINTR) << std::strerror(errno);
        done += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
}

// Reads `size` bytes from the test's end, or fewer when nothing comes for ten seconds.
std::vector<std::uint8_t> readExactly(int fd, std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    std::size_t done = 0;
    while (done < size) {
        pollfd ready{fd, POLLIN, 0};
        // The ten seconds hold for each wait and not for the whole read, so a slow but steady
        // stream is still read to its end.
        if (::poll(&ready, 1, 10000) <= 0) {
            break;
        }
        ssize_t n = ::read(fd, bytes.data() + done, size - done);
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // Cut down to what really came, so that callers can tell a short read by the size.
    bytes.resize(done);
    return bytes;
}

// Polls done() every millisecond. The condition is tested before the deadline, so it is tried at
// least once, and once more after the last sleep.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The words of `stty -a`, split at blanks and semicolons.
std::vector<std::string> sttyWords(const std::string& device) {
    auto result = test::runCommand({"stty", "-F", device, "-a"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::string text = result.output;
    // With the semicolons gone, a piece such as "speed 9600 baud;" yields the plain word "9600".
    std::replace(text.begin(), text.end(), ';', ' ');
    std::istringstream words(text);
    return {std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
}

// Compares whole words, because stty writes a cleared flag with a leading dash: "-ixon" must not
// count as "ixon", as it would in a substring search.
bool has(const std::vector<std::string>& words, const std::string& word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

class SerialConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pair_.started()) << "socat did not start";
        deviceEnd_ = test::openDeviceEnd(pair_.deviceB());
        ASSERT_GE(deviceEnd_, 0) << std::strerror(errno);
        // Asio opens its reactor's descriptors with the first I/O object of the context.
        asio::posix::stream_descriptor reactorStarter(core_.ioContext());
        // deviceEnd_ and the reactor's descriptors are already open and so belong to the baseline.
        baseline_ = test::openDescriptorCount();
        // Resolved now: socat removes the link when it stops.
        std::error_code error;
        nodeOfA_ = std::filesystem::canonical(pair_.deviceA(), error);
        ASSERT_FALSE(error) << error.message();
    }
    void TearDown() override {
        // TearDown also runs after a SetUp that failed early, when deviceEnd_ is still -1.
        if (deviceEnd_ >= 0) {
            ::close(deviceEnd_);
        }
    }

    // Only makes the object; the device is not touched before open().
    std::shared_ptr<NerimSerialConnection> connect(testing::EventRecorder& recorder) {
        return NerimSerialConnection::make(core_.executor(), recorder.handler(),
                                           testing::englishText);
    }
    NerimSerialConfiguration configurationOfA() const {
        return NerimSerialConfiguration{pair_.deviceA()};
    }

    // Closes and drops the connection, and waits until the close has run on its strand (the
    // posted close holds the last reference).
    static bool closeAndDrop(std::shared_ptr<NerimSerialConnection>& connection) {
        // The weak pointer has to be taken before the reset. The caller's own pointer is null
        // afterwards, so a test that goes on needs a new connection from connect().
        std::weak_ptr<NerimSerialConnection> weak = connection;
        connection->close();
        connection.reset();
        return eventually([&] { return weak.expired(); });
    }
    // Whether the process ends up with `count` descriptors open on device A.
    bool descriptorsOnA(int count) const {
        return eventually([&] { return test::descriptorsOn(nodeOfA_) == count; });
    }
    // Whether the process ends up with as many descriptors as it had before the test; other
    // threads may hold one for a moment.
    bool descriptorsBackToBaseline() const {
        return eventually([&] { return test::openDescriptorCount() == baseline_; });
    }

    // Members are destroyed in reverse order, so the context outlives the socat pair. Connections
    // are locals of the test bodies and are gone before both.
    CoreContext core_;
    test::SocatPair pair_;
    int deviceEnd_ = -1;
    int baseline_ = 0;
    std::filesystem::path nodeOfA_;
};

TEST_F(SerialConnectionTest, LineSettingsShowThroughStty) {
    testing::EventRecorder first;
    auto connection = connect(first);
    auto configuration = configurationOfA();
    configuration.baudRate = NerimSerialBaudRate::b9600;
    configuration.stopBits = NerimSerialStopBits::two;
    configuration.flowControl = NerimSerialFlowControl::software;
    connection->open(configuration);
    ASSERT_TRUE(first.waitForEvents(1));
    ASSERT_EQ(first.kinds(), std::vector<Kind>{Kind::opened}) << first.events()[0].text;
    auto words = sttyWords(pair_.deviceA());
    for (auto word : {"9600", "cstopb", "ixon", "ixoff", "-crtscts", "-icanon", "-echo"}) {
        EXPECT_TRUE(has(words, word)) << word;
    }
    ASSERT_TRUE(closeAndDrop(connection));

    // The second round turns the stop bits and both kinds of flow control the other way, on the
    // same device. Flags that the first round left set must be cleared explicitly, or the words
    // with a leading dash are missing.
    testing::EventRecorder second;
    connection = connect(second);
    configuration.baudRate = NerimSerialBaudRate::b230400;
    configuration.stopBits = NerimSerialStopBits::one;
    configuration.flowControl = NerimSerialFlowControl::hardware;
    connection->open(configuration);
    ASSERT_TRUE(second.waitForEvents(1));
    ASSERT_EQ(second.kinds(), std::vector<Kind>{Kind::opened});
    words = sttyWords(pair_.deviceA());
    for (auto word : {"230400", "-cstopb", "-ixon", "-ixoff", "crtscts"}) {
        EXPECT_TRUE(has(words, word)) << word;
    }
}

TEST_F(SerialConnectionTest, BytesFromTheDeviceArriveInOrderWhateverTheirPacing) {
    testing::EventRecorder recorder;
    auto connection = connect(recorder);
    connection->open(configurationOfA());
    ASSERT_TRUE(recorder.waitForEvents(1));
    ASSERT_EQ(recorder.kinds(), std::vector<Kind>{Kind::opened});

    std::vector<std::uint8_t> sent;
    // Records all that was sent, because waitForBytes takes the running total and not the size of
    // the last piece. After the three bursts that is 7 + 6 + 9 = 22 bytes.
    auto send = [&](const std::vector<std::uint8_t>& bytes) {
        writeAll(deviceEnd_, bytes);
        sent.insert(sent.end(), bytes.begin(), bytes.end());
    };
    for (const char* burst : {"login: ", "root\r\n", "Password:"}) {
        send(std::vector<std::uint8_t>(burst, burst + std::strlen(burst)));
    }
    ASSERT_TRUE(recorder.waitForBytes(sent.size()));
    // One byte at a time, each waited for: a single byte is delivered without more coming.
    for (int value = 0; value < 256; ++value) {
        // All 256 values pass through, control characters such as 0x03, 0x0D and 0x11 among them.
        // A line that translated one would fail the comparison below, and one that swallowed it
        // would time out here.
        send({static_cast<std::uint8_t>(value)});
        ASSERT_TRUE(recorder.waitForBytes(sent.size())) << value;
    }
    send(pattern(1 << 20));
    ASSERT_TRUE(recorder.waitForBytes(sent.size()));

    EXPECT_TRUE(recorder.bytes() == sent);
    EXPECT_EQ(recorder.emptyDataEvents(), 0U);
    auto kinds = recorder.kinds();
    // The first event is the opened one, asserted above; from there on only data may follow, with
    // no failure or close in between.
    EXPECT_TRUE(
        std::all_of(kinds.begin() + 1, kinds.end(), [](Kind k) { return k == Kind::data; }));
}

TEST_F(SerialConnectionTest, AWriteRightAfterOpenReachesTheDeviceWhole) {
    testing::EventRecorder recorder;
    auto connection = connect(recorder);
    const auto bytes = pattern(1 << 20);
    // There is no wait for the opened event: the writes are issued while the open may still be
    // under way, and they must be kept until the device is there.
    connection->open(configurationOfA());
    connection->write({});
    connection->write(bytes);
    connection->write({'!'});
    // The empty write adds nothing, so 1048576 + 1 bytes are expected. The '!' at the very end
    // shows that the writes kept their order.
    auto received = readExactly(deviceEnd_, bytes.size() + 1);
    ASSERT_EQ(received.size(), bytes.size() + 1);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), received.begin()));
    EXPECT_EQ(received.back(), '!');
    // Successful writes raise no events of their own.
    EXPECT_EQ(recorder.kinds(), std::vector<Kind>{Kind::opened});
}

TEST_F(SerialConnectionTest, TheDeviceGoingAwayIsReportedOnceAndClosesTheDescriptor) {
    testing::EventRecorder recorder;
    auto connection = connect(recorder);
    connection->open(configurationOfA());
    ASSERT_TRUE(recorder.waitForEvents(1));
    ASSERT_EQ(recorder.kinds(), std::vector<Kind>{Kind::opened}) << recorder.events()[0].text;
    // Shows that the count really sees the open device, which gives the later count of 0 its
    // meaning.
    ASSERT_TRUE(descriptorsOnA(1)) << test::descriptorsOn(nodeOfA_);

    pair_.stop();
    ASSERT_TRUE(recorder.waitForEvents(2)) << recorder.events().size();
    // The descriptor is closed on the strand right after the event, and nothing follows it.
    ASSERT_TRUE(descriptorsOnA(0)) << test::descriptorsOn(nodeOfA_);
    // Fetched again only after the descriptor is closed, so that a late second report would be in
    // the list.
    auto events = recorder.events();
    ASSERT_EQ(events.size(), 2U) << events.back().text;
    // A pseudo-terminal whose other side has gone reads end of file once it is hung up, and
    // fails with EIO when the read comes between the other side's close and the hang-up.
    EXPECT_TRUE(events[1] == Event::closed() || events[1] == Event::failed(std::strerror(EIO)))
        << events[1].text;

    // Closing a connection whose device went away does nothing.
    ASSERT_TRUE(closeAndDrop(connection));
    // closeAndDrop returns once the connection is gone, so a further event would already have been
    // recorded.
    EXPECT_EQ(recorder.events().size(), 2U);
}

TEST_F(SerialConnectionTest, CloseRightAfterOpenEndsAfterTheOpenWithNothingMore) {
    testing::EventRecorder recorder;
    auto connection = connect(recorder);
    connection->open(configurationOfA());
    // The open is not cancelled by the close that follows it: its opened event is still expected,
    // and then the descriptor goes without a closed event.
    ASSERT_TRUE(closeAndDrop(connection));
    EXPECT_EQ(recorder.kinds(), std::vector<Kind>{Kind::opened});
    EXPECT_TRUE(descriptorsOnA(0));
    // Bytes the device sends now reach no one.
    writeAll(deviceEnd_, {'x'});
    EXPECT_EQ(recorder.kinds(), std::vector<Kind>{Kind::opened});
}

TEST_F(SerialConnectionTest, DroppingAnOpenConnectionClosesItsDescriptor) {
    testing::EventRecorder recorder;
    auto connection = connect(recorder);
    connection->open(configurationOfA());
    ASSERT_TRUE(recorder.waitForEvents(1));
    // There is no close() here. Dropping the test's reference must be enough, so a waiting read
    // may not keep the connection alive, or the descriptor would stay open until the check times
    // out.
    connection.reset();
    EXPECT_TRUE(descriptorsOnA(0));
    EXPECT_EQ(recorder.kinds(), std::vector<Kind>{Kind::opened});
}

TEST_F(SerialConnectionTest, DevicesThatAreNotSerialPortsFailBeforeAnythingOpens) {
    namespace fs = std::filesystem;
    const std::string invalid = "Only serial devices under /dev can be connected";
    const fs::path a = pair_.deviceA();
    // The folder that holds the link to device A also takes the files made for the cases below.
    const fs::path scratch = a.parent_path();
    std::ofstream(scratch / "plain").put('x');
    fs::create_symlink("/dev/null", scratch / "null-link");
    struct Case {
        std::string name;
        std::string path;
        std::string text;
    };
    // Missing paths report the system's ENOENT text, the others the fixed message. Two cases lead
    // to the real port and are still refused: the path through "..", and the one with a NUL, which
    // a C call would read only up to the NUL and so take for the port itself.
    std::vector<Case> cases{
        {"missing node", "/dev/ttyUSB-nerim-missing", std::strerror(ENOENT)},
        {"empty path", "", std::strerror(ENOENT)},
        {"not a terminal", "/dev/null", invalid},
        {"link to a device that is not a terminal", (scratch / "null-link").string(), invalid},
        {"regular file outside /dev", (scratch / "plain").string(), invalid},
        {"parent step that resolves to the port",
         (scratch / ".." / scratch.filename() / "A").string(), invalid},
        {"NUL after the port's path", a.string() + std::string(1, '\0') + "x", invalid},
        {"/dev itself", "/dev", invalid},
    };
    // A regular file under /dev itself, where the machine has a writable /dev/shm.
    const fs::path shmFile = "/dev/shm/nerim-serial-test-" + std::to_string(::getpid());
    // The case is added only if the file could be created and written. The process id in the name
    // keeps parallel runs apart.
    if (std::ofstream(shmFile).put('x')) {
        cases.push_back({"regular file under /dev", shmFile.string(), invalid});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::EventRecorder recorder;
        auto connection = connect(recorder);
        connection->open(NerimSerialConfiguration{c.path});
        ASSERT_TRUE(recorder.waitForEvents(1));
        connection->write({'x'}); // dropped: nothing is open
        ASSERT_TRUE(closeAndDrop(connection));
        // The whole list is compared: one failure with the exact text, and nothing added by the
        // write or the close after it.
        EXPECT_EQ(recorder.events(), std::vector<Event>{Event::failed(c.text)});
        EXPECT_TRUE(descriptorsBackToBaseline()) << test::openDescriptorCount() - baseline_;
    }
    std::error_code ignored;
    fs::remove(shmFile, ignored);
    // A poll with no waiting time returns 0 when nothing can be read, so none of the 'x' bytes
    // written in the loop reached the port.
    pollfd ready{deviceEnd_, POLLIN, 0};
    EXPECT_EQ(::poll(&ready, 1, 0), 0) << "the port was written";
}

TEST_F(SerialConnectionTest, CloseWhileOutputWaitsNeverBlocks) {
    testing::EventRecorder recorder;
    auto connection = connect(recorder);
    auto configuration = configurationOfA();
    configuration.flowControl = NerimSerialFlowControl::hardware;
    connection->open(configuration);
    connection->write(pattern(1 << 20));
    // The device reads nothing: the line's buffers fill and the write waits.
    ASSERT_TRUE(eventually([&] {
        int waiting = 0;
        return ::ioctl(deviceEnd_, FIONREAD, &waiting) == 0 && waiting > 0;
    }));
    std::weak_ptr<NerimSerialConnection> weak = connection;
    // Timed by hand and not through closeAndDrop, which would add the wait for the strand. Only
    // the two calls themselves have to return within the limit, without the megabyte draining
    // first.
    const auto start = std::chrono::steady_clock::now();
    connection->close();
    connection.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    // The unfinished write must let go of the connection too, or the weak pointer would not
    // expire.
    EXPECT_TRUE(eventually([&] { return weak.expired(); }, 5s));
    EXPECT_TRUE(descriptorsOnA(0));
    // Output given up by the close is not reported as a failure.
    EXPECT_EQ(recorder.kinds(), std::vector<Kind>{Kind::opened});
}

} // namespace
} // namespace nerim
