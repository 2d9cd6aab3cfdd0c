// Connections through a listener, end to end: local clients and targets on real TCP sockets on
// 127.0.0.1, the forward over real QUIC through the Nerim test server.
#include <cstring>
#include <fstream>
#include <future>
#include <random>
#include <sstream>

#include <sys/socket.h>
#include <unistd.h>

#include <core/platform/fake_clock.h>
#include <support/case_names.h>
#include <support/local_sshd.h>
#include <support/loopback_port.h>
#include <support/run_command.h>
#include <support/spawned_process.h>

#include "forwarding_fixture.h"

namespace nerim {
namespace {

using testing::ForwardingFixture;
using testing::LoopbackTarget;
using testing::openFault;
namespace loopback = testing::loopback;
namespace fs = std::filesystem;

// Drives whole connections through a forward listener and checks what arrives at both ends, what
// the listener counts and what it reports. Tests start the server first, then a target and a
// listener whose rule names the target's port; a plain socket, curl or ssh plays the local client.
// Bytes travel from the client through the listener and the server to the target, and answers come
// back the same way. Callbacks collect in the fixture's events, apart from the connection count,
// so tests wait for both before comparing exact numbers. A parameterized suite at the end repeats
// one short connection under different failures.
class ForwardFlows : public ForwardingFixture {};

// Forwarded bytes stay out of the server's records: they would fill memory.
test::NerimTestServerConfig bulkConfig() {
    test::NerimTestServerConfig config;
    // Payloads pass both the QUIC layer and the forwarding layer, so both recorders are off. Tests
    // with this config compare bytes at the two ends, not in the server's records.
    config.quic.record_payloads = false;
    config.forwarding.recordFrames = false;
    return config;
}

// Polls a condition on the calling thread every 5 ms, in real time even where a test also has a
// fake clock. The condition is checked before the deadline, so it runs at least once and a late
// success still counts as success.
bool waitFor(const std::function<bool()>& done,
             std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The target answers only after it has read to the end, so the answer proves two things: the
// client's half-close reached the target, and the way back stayed open afterwards.
TEST_F(ForwardFlows, ClientHalfClosesAndStillReadsTheTargetsAnswer) {
    serve();
    LoopbackTarget target([](int fd) {
        const std::string received = loopback::readToEnd(fd);
        loopback::writeAll(fd, std::to_string(received.size()));
    });
    auto forward = listener(rule(target.port()));
    start(forward);

    const int fd = loopback::connectTo(forward->port());
    ASSERT_GE(fd, 0);
    loopback::writeAll(fd, std::string(100'000, 'c'));
    ::shutdown(fd, SHUT_WR);
    EXPECT_EQ(loopback::readToEnd(fd), "100000");
    ::close(fd);

    // The byte counts and the server's record are final only once the flow has ended, so this wait
    // comes before they are read.
    ASSERT_TRUE(waitForConnections(forward, 0));
    EXPECT_TRUE(events.waitForChanges(2));
    EXPECT_EQ(forward->sentBytes(), 100'000u);
    // The answer is the text "100000", six characters.
    EXPECT_EQ(forward->receivedBytes(), 6u);
    const auto records = server->forwards();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].bytesFromClient, 100'000u);
    // With at most 32,768 bytes in a frame, 100,000 bytes fill three frames (98,304) and leave
    // 1,696 for a fourth. Smaller reads may produce more frames, hence a lower bound.
    EXPECT_GE(records[0].dataFramesFromClient, 4u);
    EXPECT_LE(records[0].largestFrameFromClient, 32'768u);
    EXPECT_TRUE(records[0].clientEnded);
    EXPECT_TRUE(events.flowErrors().empty());
}

// The mirror image of the client's half-close: here the target ends its direction first, and the
// opposite direction must go on working.
TEST_F(ForwardFlows, TargetEndsFirstAndTheClientCanStillSend) {
    serve();
    std::promise<std::string> late;
    LoopbackTarget target([&late](int fd) {
        loopback::writeAll(fd, "banner\n");
        ::shutdown(fd, SHUT_WR);
        // The promise carries what the target read after its own end back to the test body.
        late.set_value(loopback::readToEnd(fd));
    });
    auto forward = listener(rule(target.port()));
    start(forward);

    const int fd = loopback::connectTo(forward->port());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(loopback::readToEnd(fd), "banner\n");
    // The client has already seen the end of the target's data, yet a flow with one open direction
    // still counts as active.
    EXPECT_EQ(forward->activeConnections(), 1);
    loopback::writeAll(fd, "still here");
    ::shutdown(fd, SHUT_WR);
    auto received = late.get_future();
    // A bounded wait before get(), which would block forever if the late bytes never reached the
    // target.
    ASSERT_EQ(received.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(received.get(), "still here");
    ::close(fd);
    EXPECT_TRUE(waitForConnections(forward, 0));
    EXPECT_TRUE(events.flowErrors().empty());
}

// The client closes right after its last write, when much of the megabyte may still be in socket
// buffers or inside the forward. All of it, and then the end, must still reach the target.
TEST_F(ForwardFlows, EveryByteAndTheEndMarkOfAClientThatClosesAtOnceArrive) {
    serve(bulkConfig());
    std::promise<std::string> sunk;
    LoopbackTarget target([&sunk](int fd) { sunk.set_value(loopback::readToEnd(fd)); });
    auto forward = listener(rule(target.port()));
    start(forward);

    std::string payload(1024 * 1024, '\0');
    // A fixed seed gives the same bytes on each run, and varied bytes reveal lost, repeated or
    // reordered pieces that a constant filler would hide.
    std::mt19937 random(7);
    for (auto& byte : payload) {
        byte = static_cast<char>(random());
    }
    const int fd = loopback::connectTo(forward->port());
    ASSERT_GE(fd, 0);
    loopback::writeAll(fd, payload);
    ::close(fd);
    auto received = sunk.get_future();
    ASSERT_EQ(received.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // Compared as a plain bool, so a mismatch does not print two megabyte-long strings.
    EXPECT_TRUE(received.get() == payload);
    EXPECT_TRUE(waitForConnections(forward, 0));
    EXPECT_EQ(forward->sentBytes(), payload.size());
}

TEST_F(ForwardFlows, CurlDownloadMatchesADirectFetch) {
    serve(bulkConfig());
    // The process ID keeps test processes that run at the same time out of each other's folder.
    const fs::path folder =
        fs::temp_directory_path() / ("nerim-forward-http-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    {
        std::string data(50 * 1024 * 1024, '\0');
        std::mt19937_64 random(11);
        // Fills the buffer one 8-byte word at a time. 50 MiB is 52,428,800 bytes, exactly
        // 6,553,600 words, so no tail stays zero.
        for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
            const std::uint64_t word = random();
            std::memcpy(data.data() + i, &word, 8);
        }
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the HTTP server can serve it.
        std::ofstream(folder / "random.bin", std::ios::binary)
            .write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    const std::uint16_t httpPort = test::freeLoopbackPort(test::LoopbackProtocol::tcp);
    test::SpawnedProcess http({"python3", "-m", "http.server", "--bind", "127.0.0.1",
                               std::to_string(httpPort), "--directory", folder.string()});
    // The Python process needs a moment to listen. Each probe that connects is closed at once and
    // only shows that the port answers.
    ASSERT_TRUE(waitFor([&] {
        const int fd = loopback::connectTo(httpPort);
        if (fd >= 0) {
            ::close(fd);
        }
        return fd >= 0;
    }));
    // The rule names its own local port, as the target's port, which an automatic rule tries
    // first, is held by the HTTP server.
    auto forward = listener(rule(httpPort, test::freeLoopbackPort(test::LoopbackProtocol::tcp)));
    start(forward);

    // The body goes to the file, so on success the captured output is just the three sizes from
    // -w, in the order they are parsed below.
    const auto fetch = [&](std::uint16_t port, const std::string& name) {
        return test::runCommand({"curl", "-sS", "-o", (folder / name).string(), "-w",
                                 "%{size_request} %{size_header} %{size_download}",
                                 "http://127.0.0.1:" + std::to_string(port) + "/random.bin"});
    };
    const auto direct = fetch(httpPort, "direct.bin");
    ASSERT_EQ(direct.exitCode, 0) << direct.output;
    const auto forwarded = fetch(forward->port(), "forwarded.bin");
    ASSERT_EQ(forwarded.exitCode, 0) << forwarded.output;
    const auto digest = [&](const std::string& name) {
        // sha256sum prints 64 hexadecimal digits and then the file name; cutting the name off lets
        // digests of different files compare equal.
        return test::runCommand({"sha256sum", (folder / name).string()}).output.substr(0, 64);
    };
    EXPECT_EQ(digest("forwarded.bin"), digest("direct.bin"));
    EXPECT_EQ(digest("forwarded.bin"), digest("random.bin"));

    std::istringstream sizes(forwarded.output);
    std::uint64_t request = 0;
    std::uint64_t header = 0;
    std::uint64_t body = 0;
    sizes >> request >> header >> body;
    EXPECT_EQ(body, 50u * 1024 * 1024);
    ASSERT_TRUE(waitForConnections(forward, 0));
    // The forward adds nothing to the local stream, so its counters must match curl's own: the
    // request one way, headers plus body the other.
    EXPECT_EQ(forward->sentBytes(), request);
    EXPECT_EQ(forward->receivedBytes(), header + body);
    // With an error code, a failed cleanup does not throw and cannot fail the test.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

TEST_F(ForwardFlows, SSHRunsACommandThroughAForward) {
    serve();
    test::LocalSSHD sshd;
    auto forward = listener(rule(sshd.port(), test::freeLoopbackPort(test::LoopbackProtocol::tcp)));
    start(forward);
    EXPECT_EQ(sshd.run("true", forward->port()), 0);
    EXPECT_TRUE(waitForConnections(forward, 0));
    EXPECT_TRUE(events.flowErrors().empty());
}

// A listener carries 32 connections at a time. One more is dropped without a change notice and
// without reaching the target.
TEST_F(ForwardFlows, TheThirtyThirdConnectionIsClosedAtOnceWithoutACallback) {
    serve();
    std::atomic<bool> release{false};
    LoopbackTarget target([&release](int fd) {
        char byte;
        // Keeps the connection open: recv blocks until the client sends or closes, and a close
        // returns 0 and ends the loop.
        while (!release.load() && ::recv(fd, &byte, 1, 0) > 0) {
        }
    });
    auto forward = listener(rule(target.port()));
    start(forward);
    std::vector<int> clients;
    for (int i = 0; i < 32; ++i) {
        clients.push_back(loopback::connectTo(forward->port()));
        ASSERT_GE(clients.back(), 0);
    }
    ASSERT_TRUE(waitForConnections(forward, 32));
    ASSERT_TRUE(waitFor([&] { return target.accepted() == 32; }));
    // All 32 notices must be in before the count is saved, or a late one would look like a
    // callback of the refusal.
    ASSERT_TRUE(events.waitForChanges(32));
    const int changes = events.changes();

    // The connect itself succeeds, because the system completes the handshake before the listener
    // sees the connection; the refusal shows only as a close.
    const int extra = loopback::connectTo(forward->port());
    ASSERT_GE(extra, 0);
    EXPECT_TRUE(loopback::closedByPeer(extra));
    ::close(extra);
    // A callback of the refusal would have been posted by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(forward->activeConnections(), 32);
    EXPECT_EQ(events.changes(), changes);
    EXPECT_EQ(target.accepted(), 32u);
    release = true;
    for (const int fd : clients) {
        ::close(fd);
    }
    EXPECT_TRUE(waitForConnections(forward, 0));
}

using test::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it by ADL

// One failure of one connection: reported once, the local connection closed, the flow gone.
struct FlowFailureCase {
    // Becomes the last part of the test's name, so it must be unique and made of characters
    // GoogleTest accepts there.
    const char* name;
    // Runs after the server has started and before the client connects, so the fault is in place
    // when the flow opens.
    std::function<void(test::NerimTestServer&)> arrange;
    // Left empty, the text is not compared.
    std::string text;
    // Both kinds are compared in each case; nullopt means the error must not carry that kind.
    std::optional<NerimTransportError::Kind> transport;
    std::optional<NerimProtocolError::Kind> protocol;
    // Makes the test move the fake clock through the open limit.
    bool passTwelveSeconds = false;
    // Points the rule at a port without a listener in place of the running target.
    bool closedTarget = false;
};

class ForwardFlowFailures : public ForwardingFixture,
                            public ::testing::WithParamInterface<FlowFailureCase> {};

// Each case expects the same outcome whatever the cause: the client's socket closes, one flow
// error arrives, no listener error does, and the connection is added and removed exactly once.
TEST_P(ForwardFlowFailures, AreReportedOnceAndCloseTheLocalConnection) {
    const FlowFailureCase& failure = GetParam();
    serve();
    failure.arrange(*server);
    LoopbackTarget target([](int fd) {
        loopback::writeAll(fd, "hello");
        loopback::readToEnd(fd);
    });
    std::uint16_t targetPort = target.port();
    std::optional<std::uint16_t> localPort;
    if (failure.closedTarget) {
        // A port nobody listens on; the listener takes another, or it would be the target.
        targetPort = test::freeLoopbackPort(test::LoopbackProtocol::tcp);
        // Two calls may return the same free port, so it draws again until the numbers differ.
        do {
            localPort = test::freeLoopbackPort(test::LoopbackProtocol::tcp);
        } while (localPort == targetPort);
    }
    FakeContinuousClock clock;
    auto forward = listener(rule(targetPort, localPort), &clock);
    start(forward);
    // The start's own deadline must be gone, or it would pass for the open limit's sleep below.
    ASSERT_TRUE(clock.waitForNoSleepers());

    const int fd = loopback::connectTo(forward->port());
    ASSERT_GE(fd, 0);
    if (failure.passTwelveSeconds) {
        // The open limit's sleep: still opening at 11 s, failed at 12 s.
        ASSERT_TRUE(clock.waitForSleepers(1));
        // A flow can reach its first wait before the listener has counted it.
        ASSERT_TRUE(waitForConnections(forward, 1));
        clock.advance(std::chrono::seconds(11));
        // One second before the limit the flow must still be there; this fails if the limit is
        // shorter than 12 seconds.
        EXPECT_EQ(forward->activeConnections(), 1);
        clock.advance(std::chrono::seconds(1));
    }
    EXPECT_TRUE(loopback::closedByPeer(fd));
    ::close(fd);
    ASSERT_TRUE(events.waitForFlowErrors(1));
    ASSERT_TRUE(waitForConnections(forward, 0));
    const auto errors = events.flowErrors();
    ASSERT_EQ(errors.size(), 1u);
    if (!failure.text.empty()) {
        EXPECT_EQ(errors[0].text, failure.text);
    }
    EXPECT_EQ(errors[0].transport, failure.transport);
    EXPECT_EQ(errors[0].protocol, failure.protocol);
    EXPECT_TRUE(events.listenerErrors().empty());
    // Added and removed; the removal's callback comes after the count.
    EXPECT_TRUE(events.waitForChanges(2));
    EXPECT_EQ(events.changes(), 2);
}

// The last two values of a case are passTwelveSeconds and closedTarget, false when left out.
// TargetPortClosed needs no server fault, since its refusal comes from the target port itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, ForwardFlowFailures,
    ::testing::Values(
        FlowFailureCase{"TargetPortClosed", [](test::NerimTestServer&) {},
                        "target_unavailable: Connection refused", std::nullopt,
                        NerimProtocolError::Kind::server, false, true},
        FlowFailureCase{
            "AckWithheldTwelveSeconds",
            [](test::NerimTestServer& s) { s.setFault(openFault(test::FrameFault::silence)); },
            "Forwarding target did not answer within 12 seconds",
            NerimTransportError::Kind::timedOut, std::nullopt, true},
        FlowFailureCase{
            "AnotherRequestID",
            [](test::NerimTestServer& s) { s.setFault(openFault(test::FrameFault::mismatchedID)); },
            "unexpected Nerim message: Invalid forwarding response", std::nullopt,
            NerimProtocolError::Kind::unexpectedMessage},
        FlowFailureCase{"NoResult",
                        [](test::NerimTestServer& s) {
                            s.setFault(openFault(test::FrameFault::missingResult));
                        },
                        "unexpected Nerim message: Expected forwarding acknowledgment",
                        std::nullopt, NerimProtocolError::Kind::unexpectedMessage},
        FlowFailureCase{"EmptyFrameWithoutEndMark",
                        [](test::NerimTestServer& s) {
                            s.setForwardingPlan({0, std::chrono::milliseconds(2000),
                                                 test::ForwardFault::emptyFrameWithoutEOF});
                        },
                        "unexpected Nerim message: Invalid forwarding frame", std::nullopt,
                        NerimProtocolError::Kind::unexpectedMessage},
        FlowFailureCase{"OversizedFrame",
                        [](test::NerimTestServer& s) {
                            s.setForwardingPlan({0, std::chrono::milliseconds(2000),
                                                 test::ForwardFault::oversizedFrame});
                        },
                        "unexpected Nerim message: Invalid forwarding frame", std::nullopt,
                        NerimProtocolError::Kind::unexpectedMessage},
        FlowFailureCase{"ResetWhileCopying",
                        [](test::NerimTestServer& s) {
                            // A reset is reported as a native transport error; the empty text
                            // leaves its wording unchecked.
                            s.setForwardingPlan({0, std::chrono::milliseconds(2000),
                                                 test::ForwardFault::resetWhileCopying});
                        },
                        "", NerimTransportError::Kind::native, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace nerim
