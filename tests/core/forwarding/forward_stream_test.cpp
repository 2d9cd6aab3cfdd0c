// The client's forwarding requests against the Nerim test server over real QUIC.
#include <protocol/protocol_capability.h>
#include <support/case_names.h>

#include "forwarding_fixture.h"

namespace nerim {
namespace {

using testing::ForwardingFixture;
using testing::LoopbackTarget;
using testing::openFault;
namespace loopback = testing::loopback;

// A target that reads until the client ends, then sends it all back.
void echoEverything(int fd) {
    // Nothing is sent back before the client has ended its side, so a test must send its end mark
    // before it waits for the echo.
    const std::string received = loopback::readToEnd(fd);
    loopback::writeAll(fd, received);
}

// Adds blocking helpers to the forwarding fixture, so that a test reads as a sequence of steps.
// Call serve() before open(), because the client is connected there.
class ForwardStreams : public ForwardingFixture {
protected:
    // The rule is captured by value, so the coroutine works on its own copy.
    std::shared_ptr<NerimTCPForwardStream> open(const NerimTCPForwardRule& forwardRule) {
        return run([this, forwardRule] { return client->openTCPForward(forwardRule); });
    }

    // Every data frame until the server's end mark; each within the frame limit.
    std::string receiveToEnd(const std::shared_ptr<NerimTCPForwardStream>& stream) {
        std::string received;
        for (;;) {
            const std::string piece = run([stream] { return stream->receive(); });
            // An empty piece is the end mark in both directions: send("") ends the client's side
            // in the same way.
            if (piece.empty()) {
                return received;
            }
            EXPECT_LE(piece.size(), 32768u);
            received += piece;
        }
    }

    // Each frame adds 0 or 1 to the count. Only open requests that reached the server are counted,
    // so 0 shows that the client refused by itself.
    std::size_t openRequests() const {
        std::size_t count = 0;
        for (const auto& frame : server->receivedFrames()) {
            count += frame.message.has_request() && frame.message.request().has_open_tcp_forward();
        }
        return count;
    }
};

TEST_F(ForwardStreams, IdentifiersGoOutInLowerCaseOnAForwardStream) {
    serve();
    LoopbackTarget target([](int fd) { loopback::readToEnd(fd); });
    auto forwardRule = rule(target.port());
    // Parsed from upper case, so the lower-case text the server recorded must come from how the
    // client writes the id.
    forwardRule.id = *UUID::parse("3F2504E0-4F89-41D3-9A0C-0305E82C3301");
    EXPECT_TRUE(run([this] { return client->supportsTCPForwarding(); }));
    auto stream = open(forwardRule);

    const auto records = server->forwards();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].mappingID, "3f2504e0-4f89-41d3-9a0c-0305e82c3301");
    EXPECT_TRUE(UUID::isCanonicalLowercase(records[0].requestID));
    EXPECT_EQ(records[0].host, "127.0.0.1");
    EXPECT_EQ(records[0].port, target.port());
    EXPECT_EQ(records[0].result, "ack");
    bool sawHello = false;
    for (const auto& frame : server->receivedFrames()) {
        // The list holds frames of other streams too, so the hello is matched by the stream that
        // the server recorded for this forward.
        if (frame.stream == records[0].stream && frame.message.has_stream_hello()) {
            sawHello = true;
            EXPECT_EQ(frame.message.stream_hello().channel_kind(), v1::STREAM_CHANNEL_KIND_FORWARD);
            EXPECT_EQ(frame.message.stream_hello().handle(), records[0].mappingID);
        }
    }
    EXPECT_TRUE(sawHello);
}

// The refused 32769-byte piece must leave no trace and the stream must stay usable. The server
// therefore counts two data frames and 32768 + 4 = 32772 bytes; the end mark isn't counted as
// data.
TEST_F(ForwardStreams, FramesCarryUpTo32768BytesAndTheEndMarks) {
    serve();
    LoopbackTarget echo(echoEverything);
    auto stream = open(rule(echo.port()));
    run([stream] { return stream->send(std::string(32768, 'a')); });
    EXPECT_EQ(errorText([stream] { return stream->send(std::string(32769, 'b')); }),
              "unexpected Nerim message: Oversized forwarding data");
    run([stream] { return stream->send("tail"); });
    run([stream] { return stream->send(""); });
    // A finished send doesn't mean that the server has handled the frame, so the record is read
    // only after the end mark has shown up there.
    ASSERT_TRUE(server->waitForForwards(
        [](const auto& records) { return records.size() == 1 && records[0].clientEnded; }));
    const auto record = server->forwards()[0];
    EXPECT_EQ(record.dataFramesFromClient, 2u);
    EXPECT_EQ(record.largestFrameFromClient, 32768u);
    EXPECT_EQ(record.bytesFromClient, 32772u);

    EXPECT_EQ(receiveToEnd(stream), std::string(32768, 'a') + "tail");
}

// Where send() refuses a piece above the limit, sendInFrames() splits it: 3 * 32768 + 1696 =
// 100000 bytes make four frames.
TEST_F(ForwardStreams, ALongPieceGoesOutAsFramesOf32768BytesInOrder) {
    serve();
    LoopbackTarget echo(echoEverything);
    auto stream = open(rule(echo.port()));
    // Three full frames and a short one; every byte differs from its neighbours in a frame, so a
    // reordered or repeated frame shows in the echo.
    std::string sent(3 * 32768 + 1696, '\0');
    for (std::size_t at = 0; at < sent.size(); ++at) {
        // Stepping by 7 through 26 letters makes neighbours differ, and the added frame number
        // keeps frames from starting alike: byte 0 is 'a', byte 32768 is 'f' and byte 65536 is
        // 'k'.
        sent[at] = static_cast<char>('a' + (at * 7 + at / 32768) % 26);
    }
    run([stream, sent] { return stream->sendInFrames(sent); });
    run([stream] { return stream->send(""); });
    ASSERT_TRUE(server->waitForForwards(
        [](const auto& records) { return records.size() == 1 && records[0].clientEnded; }));
    const auto record = server->forwards()[0];
    EXPECT_EQ(record.dataFramesFromClient, 4u);
    EXPECT_EQ(record.largestFrameFromClient, 32768u);
    EXPECT_EQ(record.bytesFromClient, sent.size());

    EXPECT_EQ(receiveToEnd(stream), sent);
}

// Covers receiveArrived(), which must keep the byte order and report the end only after all the
// data. The target sends 5 * 32768 + 999 = 164839 bytes and then ends.
TEST_F(ForwardStreams, FramesThatArrivedTogetherComeInOrderAndTheEndMarkAfterThem) {
    serve();
    // Several frames' worth at once, then the end: the frames reach the client in one burst.
    std::string sent(5 * 32768 + 999, '\0');
    for (std::size_t at = 0; at < sent.size(); ++at) {
        sent[at] = static_cast<char>('a' + (at * 7 + at / 32768) % 26);
    }
    LoopbackTarget source([sent](int fd) { loopback::writeAll(fd, sent); });
    auto stream = open(rule(source.port()));
    // Reading starts only once the server has seen the target end, which gives the frames time to
    // pile up at the client.
    ASSERT_TRUE(server->waitForForwards(
        [](const auto& records) { return records.size() == 1 && records[0].targetEnded; }));
    std::string received;
    for (;;) {
        // One call may return several frames joined together, so the size of a piece isn't checked
        // here as it is in receiveToEnd().
        const std::string piece = run([stream] { return stream->receiveArrived(); });
        if (piece.empty()) {
            break;
        }
        received += piece;
    }
    EXPECT_EQ(received, sent);
    // The end mark stays the end.
    EXPECT_EQ(run([stream] { return stream->receiveArrived(); }), "");
}

using test::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it by ADL

// Every way the open ends without a forward.
struct OpenFailureCase {
    // configure runs before the server starts and editRule runs on a rule that is otherwise valid.
    // text is the complete error text, and requestSent tells a refusal by the client itself from
    // one that needed the server's answer.
    const char* name;
    std::function<void(test::NerimTestServerConfig&)> configure;
    std::function<void(NerimTCPForwardRule&)> editRule;
    std::string text;
    bool requestSent;
};

// Uses WithParamInterface because ForwardStreams already derives from ::testing::Test;
// TestWithParam would bring in a second Test base.
class ForwardOpenFailures : public ForwardStreams,
                            public ::testing::WithParamInterface<OpenFailureCase> {};

TEST_P(ForwardOpenFailures, FailWithTheirOwnError) {
    test::NerimTestServerConfig config;
    GetParam().configure(config);
    serve(std::move(config));
    LoopbackTarget target([](int fd) { loopback::readToEnd(fd); });
    auto forwardRule = rule(target.port());
    GetParam().editRule(forwardRule);
    EXPECT_EQ(errorText([this, forwardRule] { return client->openTCPForward(forwardRule); }),
              GetParam().text);
    // A refusal made by the client must not cost a request, and a failed request must not be
    // repeated.
    EXPECT_EQ(openRequests(), GetParam().requestSent ? 1u : 0u);
    if (GetParam().requestSent) {
        // The stream was closed: the server saw it reset or stopped.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool released = false;
        // The server learns of the closing some time after the client's error, so its record is
        // polled for up to ten seconds.
        while (!released && std::chrono::steady_clock::now() < deadline) {
            const auto record = server->quicRecord();
            // Either signal will do: a reset ends the client's sending side, a stop asks the
            // server to end its own.
            released = !record.stream_resets.empty() || !record.stream_stops.empty();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(released);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ForwardOpenFailures,
    ::testing::Values(
        OpenFailureCase{"InvalidRule", [](auto&) {}, [](auto& r) { r.targetHost = "a b"; },
                        "unexpected Nerim message: Invalid forwarding rule", false},
        OpenFailureCase{"NoStreamChannels",
                        [](auto& c) {
                            // Starts from full support and removes one capability, so nothing else
                            // can explain the refusal.
                            c.support = test::NerimTestServer::fullSupport();
                            std::erase_if(c.support.capabilities, [](const auto& capability) {
                                return capability.name ==
                                       NerimProtocolCapability::transportStreamChannels;
                            });
                        },
                        [](auto&) {}, "unsupported: Server does not support TCP forwarding", false},
        OpenFailureCase{"RequestIDInUpperCase",
                        [](auto& c) { c.fault = openFault(test::FrameFault::upperCaseID); },
                        [](auto&) {}, "unexpected Nerim message: Invalid forwarding response",
                        true},
        OpenFailureCase{"ServerError",
                        [](auto& c) {
                            // The error's code and message must both reach the caller, joined as
                            // "target_timeout: slow target".
                            c.replyOverride = [](const v1::Request&) {
                                v1::Response response;
                                response.mutable_error()->set_code("target_timeout");
                                response.mutable_error()->set_message("slow target");
                                return std::optional<v1::Response>(response);
                            };
                        },
                        [](auto&) {}, "target_timeout: slow target", true},
        OpenFailureCase{
            "NoResult", [](auto& c) { c.fault = openFault(test::FrameFault::missingResult); },
            [](auto&) {}, "unexpected Nerim message: Expected forwarding acknowledgment", true},
        OpenFailureCase{"NotLoopback", [](auto&) {}, [](auto& r) { r.targetHost = "192.0.2.1"; },
                        "target_unavailable: the test server forwards only to loopback targets",
                        true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ForwardStreams, TheServersQuotaRefusesOneForwardTooMany) {
    test::NerimTestServerConfig config;
    config.forwarding.maximumForwards = 1;
    serve(std::move(config));
    LoopbackTarget target([](int fd) { loopback::readToEnd(fd); });
    // The first stream is held in a variable so that it still takes up the only allowed forward
    // when the second one is tried.
    auto first = open(rule(target.port()));
    EXPECT_EQ(
        errorText([this, target = target.port()] { return client->openTCPForward(rule(target)); }),
        "quota: too many forwards");
}

// Here forwardTcp is removed, while the NoStreamChannels case removes transportStreamChannels:
// lacking either one means no forwarding.
TEST_F(ForwardStreams, SupportNeedsANegotiatedProtocol) {
    test::NerimTestServerConfig config;
    config.support = test::NerimTestServer::fullSupport();
    std::erase_if(config.support.capabilities, [](const auto& capability) {
        return capability.name == NerimProtocolCapability::forwardTcp;
    });
    serve(std::move(config));
    EXPECT_FALSE(run([this] { return client->supportsTCPForwarding(); }));
}

} // namespace
} // namespace nerim
