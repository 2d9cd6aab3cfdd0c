// The library transport against the QUIC test server: cancelling a stream open, the direction
// gates, and frames a stream cannot take.

#include <atomic>
#include <chrono>
#include <set>
#include <span>
#include <thread>

#include <gtest/gtest.h>

#include <core/client/nerim_frame_codec.h>
#include <core/client/nerim_transport_error.h>
#include <core/client/nerim_vessa_transport.h>
#include <core/platform/core_context.h>
#include <support/quic_test_server.h>
#include <support/temporary_folder.h>

#include "../platform/run_sync.h"

namespace nerim {
namespace {

using namespace std::chrono_literals;
using test::QuicTestServer;
using test::QuicTestServerConfig;
using test::StreamAction;
using test::StreamScript;

class VessaTransport : public ::testing::Test {
protected:
    template <class F>
    auto run(F body) {
        return testing::runSync(core.executor(), std::move(body), std::chrono::seconds(20));
    }

    void SetUp() override {
        knownHosts =
            std::make_shared<NerimKnownHosts>(core.executor(), folder_.path() / "known_hosts");
    }

    void TearDown() override {
        if (transport) {
            transport->close();
        }
        transport.reset();
        server.reset();
    }

    void connect(QuicTestServerConfig config) {
        server = std::make_unique<QuicTestServer>(std::move(config));
        NerimConnectionProfile profile{"127.0.0.1", server->port(), "tester",
                                       NerimHostTrustPolicy::acceptNew};
        transport =
            run([this, profile]() { return NerimVessaTransport::connect(profile, knownHosts); });
    }

    std::shared_ptr<NerimFramedStream> open() {
        return run([this]() { return transport->openStream(NerimStreamPriority::control); });
    }

    // Waits until `done` holds for a started task, or fails after two seconds.
    template <class T>
    static bool finishesSoon(const Task<T>& task, std::chrono::milliseconds within = 2000ms) {
        const auto until = std::chrono::steady_clock::now() + within;
        while (!task.isFinished()) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    // The error a finished task ended with: the transport's text, "cancelled" for the task's
    // own cancellation, or "<no error>".
    template <class T>
    std::string errorOf(const Task<T>& task) {
        try {
            run([task]() -> asio::awaitable<void> {
                co_await task.value();
                co_return;
            });
        } catch (const NerimTransportError& error) {
            return error.what();
        } catch (const CancellationError&) {
            return "cancelled";
        } catch (const std::exception& error) {
            return std::string("other: ") + error.what();
        }
        return "<no error>";
    }

    static v1::WireMessage messageOfSize(std::size_t bytes) {
        v1::WireMessage message;
        message.mutable_request()->set_request_id(std::string(bytes, 'r'));
        return message;
    }

    CoreContext core{ThreadCount{2}};
    std::shared_ptr<NerimKnownHosts> knownHosts;
    std::unique_ptr<QuicTestServer> server;
    std::shared_ptr<NerimVessaTransport> transport;

private:
    test::TemporaryFolder folder_;
};

QuicTestServerConfig everyStream(StreamScript script) {
    QuicTestServerConfig config;
    config.stream_script = [script](std::size_t) { return script; };
    return config;
}

// With one stream allowed, a second open waits for the server's credit. Cancelling it ends the
// task at once; the cancelled open holds no stream, so once the first stream goes, the next
// open takes the freed slot.
TEST_F(VessaTransport, ACancelledOpenEndsAtOnceAndHoldsNoStream) {
    QuicTestServerConfig config = everyStream({StreamAction::echo});
    config.max_streams_bidi = 1;
    connect(std::move(config));
    auto first = open();

    auto blocked = Task<std::shared_ptr<NerimFramedStream>>::spawn(
        core.executor(), [this]() { return transport->openStream(NerimStreamPriority::control); });
    std::this_thread::sleep_for(200ms);
    ASSERT_FALSE(blocked.isFinished()) << "the second open did not wait for credit";
    blocked.cancel();
    ASSERT_TRUE(finishesSoon(blocked));
    EXPECT_EQ(errorOf(blocked), "cancelled");

    first->close();
    auto next = Task<std::shared_ptr<NerimFramedStream>>::spawn(
        core.executor(), [this]() { return transport->openStream(NerimStreamPriority::control); });
    ASSERT_TRUE(finishesSoon(next, 5000ms)) << "the freed slot went to the cancelled open";
    EXPECT_EQ(errorOf(next), "<no error>");
}

TEST_F(VessaTransport, AnOpenOnAClosedTransportIsCancelled) {
    connect(everyStream({StreamAction::echo}));
    transport->close();
    auto opening = Task<std::shared_ptr<NerimFramedStream>>::spawn(
        core.executor(), [this]() { return transport->openStream(NerimStreamPriority::control); });
    ASSERT_TRUE(finishesSoon(opening));
    EXPECT_EQ(errorOf(opening), "QUIC connection was cancelled");
}

// A second send (receive) while one is in flight fails at once and leaves the stream alone:
// the first operation goes on and the stream carries nothing of the refused one.
TEST_F(VessaTransport, ConcurrentOperationsOfOneDirectionAreRefused) {
    enum class Direction { send, receive };
    for (Direction direction : {Direction::send, Direction::receive}) {
        SCOPED_TRACE(direction == Direction::send ? "send" : "receive");
        // The server never grants credit beyond its window and never answers, so the first
        // operation stays in flight.
        QuicTestServerConfig config = everyStream({StreamAction::hold});
        config.stream_window = 65'536;
        connect(std::move(config));
        auto stream = open();

        // More than the library buffers for a stream (a megabyte), so the send waits for credit.
        const v1::WireMessage large = messageOfSize(4'000'000);
        auto first = Task<void>::spawn(core.executor(),
                                       [stream, direction, large]() -> asio::awaitable<void> {
                                           if (direction == Direction::send) {
                                               co_await stream->send(large, FrameEnd::keepOpen);
                                           } else {
                                               co_await stream->receive();
                                           }
                                       });
        if (direction == Direction::send) {
            ASSERT_TRUE(server->wait_for([](const auto& record) {
                return !record.stream_byte_counts.empty() && record.stream_byte_counts[0] > 0;
            }));
        } else {
            std::this_thread::sleep_for(100ms);
        }
        ASSERT_FALSE(first.isFinished());

        auto second =
            Task<void>::spawn(core.executor(), [stream, direction]() -> asio::awaitable<void> {
                if (direction == Direction::send) {
                    co_await stream->send(messageOfSize(10), FrameEnd::finish);
                } else {
                    co_await stream->receive();
                }
            });
        ASSERT_TRUE(finishesSoon(second));
        EXPECT_EQ(errorOf(second), "Vessa: concurrent frame operation");
        std::this_thread::sleep_for(100ms);
        EXPECT_FALSE(first.isFinished()) << errorOf(first);
        if (direction == Direction::send) {
            auto record = server->record();
            ASSERT_EQ(record.stream_bytes.size(), 1u);
            EXPECT_FALSE(record.stream_finished[0]);
            EXPECT_TRUE(record.stream_resets.empty());
            const std::string encoded = NerimFrameCodec::encode(large);
            const std::string received(record.stream_bytes[0].begin(),
                                       record.stream_bytes[0].end());
            EXPECT_EQ(received, encoded.substr(0, received.size()))
                << "bytes of the refused frame reached the stream";
        }

        stream->close();
        ASSERT_TRUE(finishesSoon(first));
        EXPECT_EQ(errorOf(first), "QUIC connection was cancelled");
        transport->close();
        transport.reset();
        server.reset();
    }
}

// The server stops reading and keeps its own side open: once a send fails with the stop, the
// receive that was waiting ends with that same error, not with the cancellation the stream's
// release causes, and so does every later operation of either direction.
TEST_F(VessaTransport, AFailedSendEndsEveryOperationWithItsError) {
    connect(everyStream({StreamAction::never_answer}));
    auto stream = open();
    auto receiving = Task<void>::spawn(
        core.executor(), [stream]() -> asio::awaitable<void> { co_await stream->receive(); });
    auto sendOnce = [this, stream] {
        auto sending = Task<void>::spawn(core.executor(), [stream]() -> asio::awaitable<void> {
            co_await stream->send(messageOfSize(100), FrameEnd::keepOpen);
        });
        EXPECT_TRUE(finishesSoon(sending));
        return errorOf(sending);
    };
    ASSERT_EQ(sendOnce(), "<no error>");
    ASSERT_TRUE(server->wait_for([](const auto& record) {
        return !record.stream_byte_counts.empty() && record.stream_byte_counts[0] > 0;
    }));
    server->stop_sending({0, 0}, 7);
    // Sends before the stop arrives are buffered and succeed.
    std::string failed = "<no error>";
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (failed == "<no error>" && std::chrono::steady_clock::now() < until) {
        failed = sendOnce();
    }
    EXPECT_EQ(failed, "Vessa: sending stopped by peer");
    ASSERT_TRUE(finishesSoon(receiving));
    EXPECT_EQ(errorOf(receiving), failed);
    EXPECT_EQ(sendOnce(), failed);
    auto again = Task<void>::spawn(
        core.executor(), [stream]() -> asio::awaitable<void> { co_await stream->receive(); });
    ASSERT_TRUE(finishesSoon(again));
    EXPECT_EQ(errorOf(again), failed);
}

// An exchange writes its frames in order on one stream, the last finishing the send side, and
// hands back the first frame that comes back: against the echo, the first frame sent. Frames
// larger than one write go in pieces.
TEST_F(VessaTransport, AnExchangeSendsItsFramesInOrderAndReturnsTheFirstReply) {
    connect(everyStream({StreamAction::echo}));
    const std::vector<v1::WireMessage> frames = {messageOfSize(10), messageOfSize(200'000)};
    auto reply =
        run([this, frames]() { return transport->exchange(NerimStreamPriority::control, frames); });
    EXPECT_EQ(reply.request().request_id(), frames[0].request().request_id());
    const std::string sent =
        NerimFrameCodec::encode(frames[0]) + NerimFrameCodec::encode(frames[1]);
    ASSERT_TRUE(server->wait_for([&sent](const auto& record) {
        return record.stream_finished.size() == 1 && record.stream_finished[0] &&
               record.stream_bytes[0].size() == sent.size();
    }));
    const auto record = server->record();
    EXPECT_EQ(std::string(record.stream_bytes[0].begin(), record.stream_bytes[0].end()), sent);
}

// The stream of an exchange goes back to the library whatever the outcome: after a reply,
// after a reply that cannot be read and after a cancelled wait. The server never ends its side,
// so a stream is closed only by the client's release; with one stream allowed, every next
// exchange finds the slot free again only if the last one gave its stream back.
TEST_F(VessaTransport, AnExchangeReleasesItsStreamOnEveryOutcome) {
    // A server that answers the first bytes of every stream with `reply` and keeps its side open.
    auto answering = [](std::string reply) {
        StreamScript script{StreamAction::handler};
        auto answered = std::make_shared<std::set<std::int64_t>>();
        script.handler = [reply, answered](QuicTestServer& server, test::TestStreamId stream,
                                           std::span<const std::uint8_t>, bool) {
            if (!reply.empty() && answered->insert(stream.stream).second) {
                server.send(stream, std::vector<std::uint8_t>(reply.begin(), reply.end()));
            }
        };
        return script;
    };
    struct Case {
        const char* name;
        std::string reply; // empty: none
        const char* error; // of the exchange; "cancelled" when the test cancels it
    };
    const Case cases[] = {
        {"reply", NerimFrameCodec::encode(messageOfSize(5)), "<no error>"},
        {"overLimit", std::string("\x00\x40\x00\x01", 4),
         "other: Nerim frame is too large: 4194305 bytes"},
        {"silent", "", "cancelled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QuicTestServerConfig config = everyStream(answering(c.reply));
        config.max_streams_bidi = 1;
        connect(std::move(config));
        for (int round = 0; round < 3; ++round) {
            auto pending = Task<v1::WireMessage>::spawn(core.executor(), [this]() {
                return transport->exchange(NerimStreamPriority::control, {messageOfSize(10)});
            });
            if (std::string(c.error) == "cancelled") {
                ASSERT_TRUE(server->wait_for([round](const auto& record) {
                    const auto index = static_cast<std::size_t>(round);
                    return record.stream_finished.size() > index && record.stream_finished[index];
                }));
                pending.cancel();
            }
            ASSERT_TRUE(finishesSoon(pending, 5000ms)) << "round " << round;
            EXPECT_EQ(errorOf(pending), c.error) << "round " << round;
        }
        transport->close();
        transport.reset();
        server.reset();
    }
}

// Cancelled while its open waits for the server's stream credit, an exchange ends at once and
// holds no stream: the slot goes to the next open once the stream that used it is released.
TEST_F(VessaTransport, AnExchangeCancelledWhileOpeningHoldsNoStream) {
    QuicTestServerConfig config = everyStream({StreamAction::echo});
    config.max_streams_bidi = 1;
    connect(std::move(config));
    auto first = open();
    auto blocked = Task<v1::WireMessage>::spawn(core.executor(), [this]() {
        return transport->exchange(NerimStreamPriority::control, {messageOfSize(10)});
    });
    std::this_thread::sleep_for(200ms);
    ASSERT_FALSE(blocked.isFinished()) << "the exchange did not wait for credit";
    blocked.cancel();
    ASSERT_TRUE(finishesSoon(blocked));
    EXPECT_EQ(errorOf(blocked), "cancelled");
    first->close();
    auto next = Task<std::shared_ptr<NerimFramedStream>>::spawn(
        core.executor(), [this]() { return transport->openStream(NerimStreamPriority::control); });
    ASSERT_TRUE(finishesSoon(next, 5000ms)) << "the freed slot went to the cancelled exchange";
    EXPECT_EQ(errorOf(next), "<no error>");
}

// A consumer that falls behind finds the newest 64 datagrams, in order; older ones were dropped
// and the pump went on. Closing the transport ends the sequence without an error. (A datagram
// over 65,535 bytes, which the pump drops, cannot travel: QUIC datagrams fit one packet.)
TEST_F(VessaTransport, OneReceiveTakesTheFramesTheLibraryHoldsPastItsOwn) {
    // On the client's first byte the server sends eight frames of 32 KiB at once; the client
    // receives only once the library has them all (the server saw them acknowledged).
    constexpr int frames = 8;
    const std::string frame = NerimFrameCodec::encode(messageOfSize(32768));
    auto acknowledged = std::make_shared<std::atomic<std::uint64_t>>(0);
    StreamScript script{StreamAction::handler};
    script.handler = [frame](QuicTestServer& quic, test::TestStreamId id,
                             std::span<const std::uint8_t> data, bool) {
        if (data.empty()) {
            return;
        }
        std::vector<std::uint8_t> bytes;
        for (int n = 0; n < frames; ++n) {
            bytes.insert(bytes.end(), frame.begin(), frame.end());
        }
        quic.send(id, std::move(bytes));
    };
    script.on_acked = [acknowledged](QuicTestServer&, test::TestStreamId, std::uint64_t offset) {
        acknowledged->store(offset);
    };
    connect(everyStream(script));
    auto stream = open();
    run([stream]() { return stream->send(messageOfSize(1), FrameEnd::keepOpen); });
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (acknowledged->load() < frames * frame.size() &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(acknowledged->load(), frames * frame.size());

    constexpr std::int64_t limit = 1 << 20;
    EXPECT_EQ(run([stream]() { return stream->receive(limit); }).request().request_id().size(),
              32768u);
    // Its read went on while the library held more: the frames after its own wait here.
    int buffered = 0;
    while (auto next = stream->receiveBuffered(limit)) {
        EXPECT_EQ(next->request().request_id().size(), 32768u);
        ++buffered;
    }
    EXPECT_GE(buffered, 3);
    // The rest follow in order.
    for (int n = 1 + buffered; n < frames; ++n) {
        EXPECT_EQ(run([stream]() { return stream->receive(limit); }).request().request_id().size(),
                  32768u);
    }
}

TEST_F(VessaTransport, ASlowConsumerFindsTheNewestDatagramsAndCloseEndsThem) {
    QuicTestServerConfig config;
    config.echo_datagrams = false;
    connect(std::move(config));
    auto datagrams = transport->takeDatagrams();
    constexpr std::size_t burst = 200;
    server->send_datagram_burst(burst, 1000);
    std::this_thread::sleep_for(500ms);

    std::vector<std::uint32_t> indices;
    for (std::size_t n = 0; n < NerimVessaTransport::datagramBuffer; ++n) {
        auto datagram = run([&datagrams]() { return datagrams.next(); });
        ASSERT_TRUE(datagram);
        ASSERT_EQ(datagram->size(), 1000u);
        std::uint32_t index = 0;
        for (int b = 0; b < 4; ++b) {
            index =
                index * 256 + static_cast<std::uint8_t>((*datagram)[static_cast<std::size_t>(b)]);
        }
        indices.push_back(index);
    }
    EXPECT_EQ(indices.back(), burst - 1);
    EXPECT_TRUE(std::is_sorted(indices.begin(), indices.end()));
    EXPECT_GE(indices.front(), burst - NerimVessaTransport::datagramBuffer);

    // The pump still runs: a later datagram arrives.
    server->send_datagram(0, std::vector<std::uint8_t>(8, 0x7E));
    auto later = run([&datagrams]() { return datagrams.next(); });
    ASSERT_TRUE(later);
    EXPECT_EQ(*later, std::string(8, '\x7E'));

    transport->close();
    auto end = run([&datagrams]() { return datagrams.next(); });
    EXPECT_FALSE(end);
    // A second close is harmless.
    transport->close();
}

} // namespace
} // namespace nerim
