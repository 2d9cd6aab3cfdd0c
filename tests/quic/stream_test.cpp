// Stream operations against the test server: echo, finish, resets, release.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>

#include "quic_test_support.h"

namespace nerim::quic::test {
namespace {

using nerim::test::QuicTestServer;
using nerim::test::QuicTestServerConfig;
using nerim::test::StreamAction;
using nerim::test::StreamScript;

QuicTestServerConfig scripted(StreamScript script) {
    QuicTestServerConfig config;
    config.stream_script = [script](std::size_t) { return script; };
    return config;
}

std::vector<std::uint8_t> pattern(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> data(size);
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& byte : data) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return data;
}

// Reads until `size` bytes have come, or a read fails.
std::vector<std::uint8_t> read_reply(const QuicStream& stream, std::size_t size) {
    std::vector<std::uint8_t> reply;
    while (reply.size() < size) {
        Expected read;
        stream.read(65'536, read.handler());
        auto result = read.get();
        EXPECT_EQ(result.code, 0) << result.text();
        if (result.code != 0) {
            break;
        }
        reply.insert(reply.end(), result.data.begin(), result.data.end());
    }
    return reply;
}

TEST(QuicStreams, EightConcurrentEchoesThroughSmallWindowsAreByteExact) {
    QuicTestServerConfig config;
    config.stream_window = 16'384;
    config.connection_window = 8 * 16'384;
    QuicTestServer server(config);
    auto connection = connect_accepted(server.port());
    constexpr std::size_t streams = 8;
    constexpr std::size_t per_stream = 8 * 1'048'576; // 64 MiB in all
    std::vector<std::thread> workers;
    std::vector<char> exact(streams, 0); // one element per worker, no shared bits
    workers.reserve(streams);
    for (std::size_t n = 0; n < streams; ++n) {
        workers.emplace_back([&, n] {
            auto stream = open_stream(connection);
            auto data = pattern(per_stream, static_cast<std::uint32_t>(n));
            std::thread writer([&] {
                for (std::size_t at = 0; at < data.size(); at += 65'536) {
                    // The test server answers its streams in order, so under a
                    // sanitizer one stream may wait long for its turn.
                    auto result = write_all(stream, std::span(data).subspan(at, 65'536), 120s);
                    if (result.code != 0) {
                        ADD_FAILURE() << result.text();
                        return;
                    }
                }
                Expected finished;
                stream.finish(finished.handler());
                EXPECT_EQ(finished.get().code, 0);
            });
            QuicResult last;
            auto echoed = read_to_end(stream, &last, 120s);
            writer.join();
            EXPECT_EQ(last.code, NERIM_QUIC_END_OF_STREAM) << last.text();
            exact[n] = echoed == data ? 1 : 0;
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    for (std::size_t n = 0; n < streams; ++n) {
        EXPECT_TRUE(exact[n]) << "stream " << n;
    }
}

// Connections are spread over both workers; each stream still echoes exactly.
TEST(QuicStreams, ConnectionsOnBothWorkersEchoAtOnce) {
    QuicTestServer server;
    std::vector<QuicConnection> connections;
    connections.reserve(4);
    for (int i = 0; i < 4; ++i) {
        connections.push_back(connect_accepted(server.port()));
    }
    std::vector<std::thread> workers;
    std::vector<char> exact(8, 0);
    workers.reserve(exact.size());
    for (std::size_t n = 0; n < exact.size(); ++n) {
        workers.emplace_back([&, n] {
            auto stream = open_stream(connections[n % connections.size()]);
            auto data = pattern(256 * 1024, static_cast<std::uint32_t>(100 + n));
            std::thread writer([&] {
                for (std::size_t at = 0; at < data.size(); at += 65'536) {
                    write_all(stream, std::span(data).subspan(at, 65'536));
                }
                Expected finished;
                stream.finish(finished.handler());
                finished.get();
            });
            auto echoed = read_to_end(stream);
            writer.join();
            exact[n] = echoed == data ? 1 : 0;
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    for (std::size_t n = 0; n < exact.size(); ++n) {
        EXPECT_TRUE(exact[n]) << "stream " << n;
    }
}

TEST(QuicStreams, AReadDeliversWhatIsThereAndNeverWaitsForMore) {
    QuicTestServer server;
    auto connection = connect_accepted(server.port());
    auto stream = open_stream(connection);
    ASSERT_EQ(write_all(stream, bytes("abc")).code, 0);
    Expected read;
    stream.read(65'536, read.handler());
    auto result = read.get();
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.value, 3u);
    EXPECT_EQ(result.text(), "abc");
}

TEST(QuicStreams, APeerResetGivesItsCode) {
    QuicTestServer server(scripted({StreamAction::reset, 7}));
    auto connection = connect_accepted(server.port());
    auto stream = open_stream(connection);
    Expected read;
    stream.read(100, read.handler());
    ASSERT_EQ(write_all(stream, bytes("x")).code, 0);
    auto result = read.get();
    EXPECT_EQ(result.code, NERIM_QUIC_FAILED);
    EXPECT_EQ(result.text(), "stream reset by peer: error 7");
}

TEST(QuicStreams, APeerStopGivesItsCodeToTheNextWrite) {
    QuicTestServer server(scripted({StreamAction::stop, 9}));
    auto connection = connect_accepted(server.port());
    auto stream = open_stream(connection);
    ASSERT_EQ(write_all(stream, bytes("x")).code, 0);
    QuicResult result;
    for (int i = 0; i < 200; ++i) {
        result = write_all(stream, bytes("more"));
        if (result.code != 0) {
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(result.code, NERIM_QUIC_FAILED);
    EXPECT_EQ(result.text(), "sending stopped by peer: error 9");
    // A stopped send side still takes the finish.
    Expected finished;
    stream.finish(finished.handler());
    EXPECT_EQ(finished.get().code, 0);
}

// A peer that stops our sending but keeps its own side open: ngtcp2 shows the stop only to a
// write, and its code only once the whole stream has closed.
TEST(QuicStreams, AWriteAfterThePeerStoppedReadingFailsAndNamesTheStop) {
    QuicTestServer server(scripted({StreamAction::never_answer}));
    auto connection = connect_accepted(server.port());
    auto stream = open_stream(connection);
    ASSERT_EQ(write_all(stream, bytes("x")).code, 0);
    ASSERT_TRUE(server.wait_for([](const auto& r) {
        return !r.stream_byte_counts.empty() && r.stream_byte_counts[0] == 1;
    }));
    const nerim::test::TestStreamId stream_id{0, 0};
    server.stop_sending(stream_id, 5);
    // Bytes queued after the stop leave in the same packet, so once they are read the client
    // has taken in the stop too.
    server.send(stream_id, bytes("after"));
    Expected read;
    stream.read(100, read.handler());
    ASSERT_EQ(read.get().text(), "after");
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto result = write_all(stream, bytes("late"), 5s);
        EXPECT_EQ(result.code, NERIM_QUIC_FAILED) << attempt;
        EXPECT_EQ(result.text(), "sending stopped by peer") << attempt;
    }
    // Once the server ends its side the stream closes, and the stop's code is known.
    server.send(stream_id, {}, true);
    QuicResult end;
    read_to_end(stream, &end);
    EXPECT_EQ(end.code, NERIM_QUIC_END_OF_STREAM);
    QuicResult result;
    for (int i = 0; i < 200; ++i) {
        result = write_all(stream, bytes("later"), 5s);
        if (result.text() != "sending stopped by peer") {
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(result.code, NERIM_QUIC_FAILED);
    EXPECT_EQ(result.text(), "sending stopped by peer: error 5");
    EXPECT_EQ(server.record().stream_bytes[0], bytes("x"));
}

TEST(QuicStreams, FinishingTwiceIsAClosedStream) {
    QuicTestServer server;
    auto connection = connect_accepted(server.port());
    auto stream = open_stream(connection);
    Expected first;
    stream.finish(first.handler());
    EXPECT_EQ(first.get().code, 0);
    Expected second;
    stream.finish(second.handler());
    auto result = second.get();
    EXPECT_EQ(result.code, NERIM_QUIC_FAILED);
    EXPECT_EQ(result.text(), "closed stream");
}

TEST(QuicStreams, ReleaseDuringAReadCancelsIt) {
    QuicTestServer server(scripted({StreamAction::never_answer}));
    auto connection = connect_accepted(server.port());
    auto stream = open_stream(connection);
    auto id = stream.id();
    Expected read;
    stream.read(100, read.handler());
    stream.reset();
    auto result = read.get();
    EXPECT_EQ(result.code, NERIM_QUIC_UNKNOWN);
    EXPECT_EQ(result.text(), "stream cancelled");
    Expected again;
    nerim_quic_read(id, 100, detail::handler_context(again.handler()), &detail::call_handler);
    auto refused = again.get();
    EXPECT_EQ(refused.code, NERIM_QUIC_UNKNOWN);
    EXPECT_EQ(refused.text(), "cannot read stream");
}

TEST(QuicStreams, AReadFromInsideTheReadCallbackIsAccepted) {
    QuicTestServer server;
    auto connection = connect_accepted(server.port());
    auto stream = open_stream(connection);
    Expected second;
    Expected first;
    auto id = stream.id();
    auto second_handler = second.handler();
    stream.read(1, [&, id, second_handler](QuicResult result) {
        EXPECT_EQ(result.code, 0);
        nerim_quic_read(id, 100, detail::handler_context(second_handler), &detail::call_handler);
        first.handler()(std::move(result));
    });
    ASSERT_EQ(write_all(stream, bytes("ab")).code, 0);
    EXPECT_EQ(first.get().text(), "a");
    auto result = second.get();
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.text(), "b");
}

// A stream's bytes arrive exact both through segmented sends and, where the kernel does not
// offer them (turned off here), one datagram per message.
class QuicStreamOffload : public ::testing::TestWithParam<bool> {};

TEST_P(QuicStreamOffload, AnEchoedMegabyteStreamIsByteExact) {
    ScopedRuntimeOptions options([](auto& changed) { changed.segmentation_offload = GetParam(); });
    QuicTestServer server;
    auto connection = connect_accepted(server.port());
    auto stream = open_stream(connection);
    auto data = pattern(4 * 1'048'576, 11);
    std::thread writer([&] {
        for (std::size_t at = 0; at < data.size(); at += 65'536) {
            ASSERT_EQ(write_all(stream, std::span(data).subspan(at, 65'536), 60s).code, 0);
        }
        Expected finished;
        stream.finish(finished.handler());
        EXPECT_EQ(finished.get().code, 0);
    });
    QuicResult last;
    auto echoed = read_to_end(stream, &last, 60s);
    writer.join();
    EXPECT_EQ(last.code, NERIM_QUIC_END_OF_STREAM) << last.text();
    EXPECT_TRUE(echoed == data);
}

INSTANTIATE_TEST_SUITE_P(Offload, QuicStreamOffload, ::testing::Bool(), [](const auto& info) {
    return info.param ? "Segmented" : "OneDatagramPerMessage";
});

// Releasing right after the finish must not lose the last bytes.
TEST(QuicStreams, ReleaseAfterFinishDeliversEveryByte) {
    QuicTestServerConfig config = scripted({StreamAction::discard});
    config.stream_window = 65'536;
    QuicTestServer server(config);
    auto connection = connect_accepted(server.port());
    auto stream = open_stream(connection);
    auto data = pattern(1'048'576, 3);
    for (std::size_t at = 0; at < data.size(); at += 65'536) {
        ASSERT_EQ(write_all(stream, std::span(data).subspan(at, 65'536)).code, 0);
    }
    Expected finished;
    stream.finish(finished.handler());
    ASSERT_EQ(finished.get().code, 0);
    stream.reset();
    ASSERT_TRUE(server.wait_for(
        [](const auto& r) { return !r.stream_finished.empty() && r.stream_finished[0]; }));
    auto record = server.record();
    EXPECT_EQ(record.stream_bytes[0], data);
    EXPECT_TRUE(record.stream_resets.empty());
}

TEST(QuicStreams, ABlockedOpenAndItsCancelFreeTheirSlots) {
    QuicTestServerConfig config;
    config.max_streams_bidi = 1;
    QuicTestServer server(config);
    auto connection = connect_accepted(server.port());
    auto first = open_stream(connection);
    std::vector<std::pair<std::uint64_t, Expected>> waiting;
    for (int i = 0; i < 127; ++i) {
        Expected opened;
        auto pending = connection.open_stream(opened.handler());
        ASSERT_NE(pending, 0u);
        waiting.emplace_back(pending, std::move(opened));
    }
    Expected refused;
    EXPECT_EQ(connection.open_stream(refused.handler()), 0u);
    auto limit = refused.get();
    EXPECT_EQ(limit.code, NERIM_QUIC_LIMIT);
    EXPECT_EQ(limit.text(), "cannot open stream");
    for (auto& [pending, opened] : waiting) {
        nerim_quic_cancel_open(pending);
        auto result = opened.get();
        EXPECT_EQ(result.code, NERIM_QUIC_UNKNOWN);
        EXPECT_EQ(result.text(), "stream open cancelled");
    }
    // Every slot is back: a new open waits again instead of being refused.
    Expected again;
    auto pending = connection.open_stream(again.handler());
    EXPECT_NE(pending, 0u);
    first.reset();
    auto opened = again.get();
    EXPECT_EQ(opened.code, 0) << opened.text();
    QuicStream late(opened.value);
}

// Under a peer limit of one stream, every request can only open once the release of the one
// before it has reached the peer and closed there; the last release reaches it with nothing after.
TEST(QuicStreams, SequentialRequestsBeneathAOneStreamLimitEachCloseAtThePeer) {
    QuicTestServerConfig config;
    config.max_streams_bidi = 1;
    QuicTestServer server(config);
    auto connection = connect_accepted(server.port());
    constexpr std::size_t rounds = 12;
    for (std::size_t i = 0; i < rounds; ++i) {
        auto stream = open_stream(connection);
        ASSERT_NE(stream.id(), 0u) << "round " << i;
        auto request = pattern(100, static_cast<std::uint32_t>(i));
        ASSERT_EQ(write_all(stream, request).code, 0);
        EXPECT_EQ(read_reply(stream, request.size()), request) << "round " << i;
        stream.reset();
    }
    ASSERT_TRUE(server.wait_for([&](const auto& r) {
        return r.stream_closed.size() == rounds &&
               std::all_of(r.stream_closed.begin(), r.stream_closed.end(),
                           [](bool closed) { return closed; });
    }));
}

TEST(QuicStreams, ClosingTheConnectionEndsAPendingOpen) {
    QuicTestServerConfig config;
    config.max_streams_bidi = 0;
    QuicTestServer server(config);
    auto connection = connect_accepted(server.port());
    Expected opened;
    EXPECT_NE(connection.open_stream(opened.handler()), 0u);
    connection.reset();
    auto result = opened.get();
    EXPECT_EQ(result.code, NERIM_QUIC_UNKNOWN);
    EXPECT_EQ(result.text(), "stream open cancelled");
}

// Writes `total` bytes to a stream 64 KiB at a time, each write queued from the previous one's
// completion on the library's thread: a thread waiting for each in turn leaves the stream
// without data between writes, which on a fast link is a turn for another stream.
class ChainedWriter {
public:
    ChainedWriter(const QuicStream& stream, std::size_t total)
        : stream_(stream), total_(total), chunk_(65'536, 1) {
        next();
    }
    ChainedWriter(const ChainedWriter&) = delete;
    ChainedWriter& operator=(const ChainedWriter&) = delete;
    ~ChainedWriter() {
        stopping_.store(true);
        wait();
    }

    // Waits for the last write.
    void wait() {
        if (done_.valid()) {
            EXPECT_EQ(done_.wait_for(10s), std::future_status::ready);
            done_ = {};
        }
    }

private:
    void next() {
        if (stopping_.load() || written_ >= total_) {
            finished_.set_value();
            return;
        }
        stream_.write(chunk_, [this](const QuicResult& result) {
            if (result.code != 0) {
                finished_.set_value();
                return;
            }
            written_ += chunk_.size();
            next();
        });
    }

    const QuicStream& stream_;
    std::size_t total_;
    std::vector<std::uint8_t> chunk_;
    std::size_t written_ = 0; // the chain's own: one write at a time
    std::atomic<bool> stopping_{false};
    std::promise<void> finished_;
    std::future<void> done_ = finished_.get_future();
};

// What the server had received of stream 0 as another stream's bytes arrived: taken on the
// server's thread in order with those bytes, so a late wake-up of the test's thread cannot
// widen the window a test measures.
class ArrivalMarks {
public:
    // A handler script that takes the marks; `echo` sends every byte back, as echo does.
    StreamScript script(bool echo) {
        StreamScript script;
        script.action = StreamAction::handler;
        script.handler = [this, echo](QuicTestServer& server, nerim::test::TestStreamId id,
                                      std::span<const std::uint8_t> data, bool fin) {
            const auto stream_zero = server.record().stream_byte_counts[0];
            {
                std::lock_guard lock(mutex_);
                received_ += data.size();
                marks_.push_back({received_, stream_zero});
            }
            changed_.notify_all();
            if (echo) {
                server.send(id, {data.begin(), data.end()}, fin);
            }
        };
        return script;
    }

    // Stream 0's count when this stream's first `bytes` had all arrived; nothing when they
    // did not come in time.
    std::optional<std::uint64_t> stream_zero_at(std::uint64_t bytes,
                                                std::chrono::milliseconds timeout = 30s) const {
        std::unique_lock lock(mutex_);
        std::optional<std::uint64_t> found;
        changed_.wait_for(lock, timeout, [&] {
            auto at = std::find_if(marks_.begin(), marks_.end(),
                                   [&](const Mark& mark) { return mark.received >= bytes; });
            if (at != marks_.end()) {
                found = at->stream_zero;
            }
            return found.has_value();
        });
        return found;
    }

private:
    struct Mark {
        std::uint64_t received;    // of this stream, with the piece
        std::uint64_t stream_zero; // what stream 0 had received then
    };
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::uint64_t received_ = 0;
    std::vector<Mark> marks_;
};

// While a -10 stream keeps the connection busy, a priority-20 request gets
// through long before the bulk data is done.
TEST(QuicStreams, PriorityTwentyOvertakesASaturatingMinusTenStream) {
    ArrivalMarks urgent_marks;
    ArrivalMarks large_marks;
    QuicTestServerConfig config;
    config.stream_script = [&](std::size_t n) {
        switch (n) {
        case 0:
            return StreamScript{StreamAction::discard};
        case 1:
            return urgent_marks.script(true);
        default:
            return large_marks.script(false);
        }
    };
    // Only counts are looked at: a record with megabytes of payload would be copied under the
    // server's lock at every mark.
    config.record_payloads = false;
    // The shared connection window is the bottleneck, so only the priority decides who gets
    // the credit: at most a quarter of a 64 KiB write can be sent at once, so a stream fed one
    // write at a time still has bytes waiting when credit comes back before its next write
    // (with a window of a whole write or more, every gap between writes is a turn for the
    // bulk stream). Each stream's window is wider.
    config.connection_window = 16'384;
    config.stream_window = 524'288;
    QuicTestServer server(config);
    auto connection = connect_accepted(server.port());
    auto bulk = open_stream(connection);
    ASSERT_EQ(bulk.set_priority(-10), 0);
    auto urgent = open_stream(connection);
    ASSERT_EQ(urgent.set_priority(20), 0);
    constexpr std::size_t bulk_size = 64 * 1'048'576;
    std::vector<std::uint8_t> chunk(65'536, 1);
    // A jthread: an assertion that returns early still stops and joins the writer.
    std::jthread writer([&](const std::stop_token& stopping) {
        for (std::size_t at = 0; at < bulk_size && !stopping.stop_requested(); at += chunk.size()) {
            if (write_all(bulk, chunk).code != 0) {
                return;
            }
        }
    });
    ASSERT_TRUE(server.wait_for([](const auto& r) {
        return !r.stream_byte_counts.empty() && r.stream_byte_counts[0] > 1'048'576;
    }));
    auto request = pattern(100, 9);
    ASSERT_EQ(write_all(urgent, request).code, 0);
    auto reply = read_reply(urgent, request.size());
    EXPECT_EQ(reply, request);
    auto bulk_seen = urgent_marks.stream_zero_at(request.size());
    ASSERT_TRUE(bulk_seen.has_value());
    EXPECT_LT(*bulk_seen, bulk_size / 2);

    // A stream raised from -10 to 20 takes all the connection's credit until its data is sent;
    // sharing by turns would give the bulk stream as much. Its writes are chained on the
    // library's thread, so that no refill by this thread can fall behind and leave a turn to
    // the bulk stream.
    auto large = open_stream(connection);
    ASSERT_EQ(large.set_priority(-10), 0);
    ASSERT_EQ(large.set_priority(20), 0);
    constexpr std::size_t large_size = 15 * 65'536;
    ChainedWriter large_writer(large, large_size);
    large_writer.wait();
    Expected finished;
    large.finish(finished.handler());
    ASSERT_EQ(finished.get().code, 0);
    ASSERT_TRUE(server.wait_for(
        [](const auto& r) { return r.stream_finished.size() > 2 && r.stream_finished[2]; }, 30s));
    // From the raised stream's first byte to its last at the server: before it the bulk stream
    // had the link to itself, and after it (while this thread waits for the finish) again.
    auto bulk_at_first = large_marks.stream_zero_at(1);
    auto bulk_at_last = large_marks.stream_zero_at(large_size);
    writer.request_stop();
    writer.join();
    ASSERT_TRUE(bulk_at_first.has_value() && bulk_at_last.has_value());
    auto bulk_during = *bulk_at_last - *bulk_at_first;
    // What the bulk stream still gets is what it had in flight at the raise, which the
    // connection window bounds; taking turns would give it as much as the raised stream.
    EXPECT_LT(bulk_during, large_size * 3 / 4);
}

} // namespace
} // namespace nerim::quic::test
