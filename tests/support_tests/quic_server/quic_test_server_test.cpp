// The QUIC test server's own behaviour that other tests rely on: a fixed port, a client's
// abandoned stream reaching the stream script, dropping live connections, and a successor on the
// same port with the same certificate.

#include <algorithm>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <support/loopback_port.h>

#include "../../quic/quic_test_support.h"

namespace nerim::quic::test {
namespace {

using nerim::test::ConnectionAction;
using nerim::test::ConnectionDrop;
using nerim::test::QuicTestServer;
using nerim::test::QuicTestServerConfig;
using nerim::test::StreamAbort;
using nerim::test::StreamAction;
using nerim::test::StreamScript;
using nerim::test::TestStreamId;

// A loopback UDP port that was free a moment ago.
std::uint16_t freeUdpPort() {
    const auto port = nerim::test::freeLoopbackPort(nerim::test::LoopbackProtocol::udp);
    EXPECT_NE(port, 0);
    return port;
}

TEST(QuicTestServer, ServesOnTheConfiguredPortAndRefusesATakenOne) {
    QuicTestServerConfig config;
    config.port = freeUdpPort();
    QuicTestServer server(config);
    EXPECT_EQ(server.port(), config.port);
    auto connection = connect_accepted(config.port);
    auto stream = open_stream(connection);
    ASSERT_EQ(write_all(stream, bytes("ping")).code, 0);
    Expected read;
    stream.read(100, read.handler());
    EXPECT_EQ(read.get().text(), "ping");

    try {
        QuicTestServer second(config);
        ADD_FAILURE() << "a second server bound the same port";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "quic test server: cannot bind 127.0.0.1:" + std::to_string(config.port) +
                      ": Address already in use");
    }
}

// Both ways of dropping a live connection end the client's streams at once, and a successor on
// the port serves with the same certificate and numbers its connections on.
TEST(QuicTestServer, DroppedConnectionsEndAndASuccessorKeepsPortAndCertificate) {
    for (const auto drop : {ConnectionDrop::close, ConnectionDrop::stateless_reset}) {
        SCOPED_TRACE(drop == ConnectionDrop::close ? "close" : "stateless reset");
        auto server = std::make_unique<QuicTestServer>();
        auto connection = connect_accepted(server->port());
        auto stream = open_stream(connection);
        ASSERT_EQ(write_all(stream, bytes("ping")).code, 0);
        Expected echoed;
        stream.read(100, echoed.handler());
        EXPECT_EQ(echoed.get().text(), "ping");

        server->drop_connections(drop);
        // A stateless reset answers the client's next packet: send one.
        Expected written;
        stream.write(bytes("after"), written.handler());
        QuicResult last;
        read_to_end(stream, &last, 5s);
        EXPECT_NE(last.code, 0) << "the stream outlived the drop";

        QuicTestServerConfig next;
        next.port = server->port();
        next.certificate_pem = server->certificate_pem();
        next.key_pem = server->key_pem();
        next.first_connection = server->record().connections;
        next.wait_for_port = true;
        const auto certificate = server->certificate_der();
        server.reset();
        QuicTestServer successor(next);
        EXPECT_EQ(successor.certificate_der(), certificate);
        std::vector<std::uint8_t> presented;
        auto again = connect_accepted(next.port, "nerim/1", &presented);
        EXPECT_EQ(presented, certificate);
        EXPECT_EQ(successor.record().connections, 1u);
    }
}

// Connections that arrive after a change of action meet the new one; live ones keep theirs.
TEST(QuicTestServer, ConnectionActionAppliesToLaterConnections) {
    QuicTestServer server;
    auto live = connect_accepted(server.port());
    server.set_connection_action(ConnectionAction::close);
    Expected refused;
    QuicConnection::connect("127.0.0.1", server.port(), "localhost", "nerim/1", refused.handler());
    // The refusal may surface at the connect, the accept, the stream's opening or its read.
    auto result = refused.get();
    bool ended = result.code != 0;
    if (!ended) {
        QuicConnection closed(result.value);
        ended = closed.accept() != 0;
        if (!ended) {
            Expected opened;
            closed.open_stream(opened.handler());
            auto open = opened.get();
            ended = open.code != 0;
            if (!ended) {
                QuicResult last;
                read_to_end(QuicStream(open.value), &last, 5s);
                ended = last.code != 0;
            }
        }
    }
    EXPECT_TRUE(ended);
    auto stream = open_stream(live);
    ASSERT_EQ(write_all(stream, bytes("still")).code, 0);
    Expected echoed;
    stream.read(100, echoed.handler());
    EXPECT_EQ(echoed.get().text(), "still");
}

// What the script saw of one stream, in order.
struct ScriptLog {
    std::mutex mutex;
    std::vector<std::string> events;
    void add(std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }
    std::vector<std::string> copy() {
        std::lock_guard lock(mutex);
        return events;
    }
    bool waitForCount(std::size_t count) {
        for (int i = 0; i < 500; ++i) {
            if (copy().size() >= count) {
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
};

enum class ServerSide { keptOpen, finishedOnTheClientsFinish };

QuicTestServerConfig logging(std::shared_ptr<ScriptLog> log, ServerSide side) {
    QuicTestServerConfig config;
    config.stream_script = [log, side](std::size_t) {
        StreamScript script;
        script.action = StreamAction::handler;
        script.handler = [log, side](QuicTestServer& server, TestStreamId stream,
                                     std::span<const std::uint8_t> data, bool fin) {
            if (!data.empty()) {
                log->add("data " + std::string(data.begin(), data.end()));
            }
            if (fin) {
                log->add("fin");
                if (side == ServerSide::finishedOnTheClientsFinish) {
                    server.send(stream, bytes("bye"), true);
                }
            }
        };
        script.on_abort = [log](QuicTestServer&, TestStreamId, StreamAbort abort,
                                std::uint64_t code) {
            const char* kind = abort == StreamAbort::reset     ? "reset "
                               : abort == StreamAbort::stopped ? "stopped "
                                                               : "connection closed ";
            log->add(kind + std::to_string(code));
        };
        return script;
    };
    return config;
}

// The script learns of every stream a client gives up, once and after its data; a stream that
// both sides finished ends without a report.
TEST(QuicTestServer, AReleasedStreamReachesTheScriptAfterItsData) {
    struct Case {
        const char* name;
        bool clientFinishes;
        ServerSide server;
        std::vector<std::string> expected;
        std::size_t resets;
        std::size_t stops;
    };
    const Case cases[] = {
        {"released while open", false, ServerSide::keptOpen, {"data hello", "reset 0"}, 1, 0},
        {"finished, released before the server's end",
         true,
         ServerSide::keptOpen,
         {"data hello", "fin", "stopped 0"},
         0,
         1},
        {"both sides finished, then released",
         true,
         ServerSide::finishedOnTheClientsFinish,
         {"data hello", "fin"},
         0,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto log = std::make_shared<ScriptLog>();
        QuicTestServer server(logging(log, c.server));
        auto connection = connect_accepted(server.port());
        auto stream = open_stream(connection);
        ASSERT_EQ(write_all(stream, bytes("hello")).code, 0);
        if (c.clientFinishes) {
            Expected finished;
            stream.finish(finished.handler());
            ASSERT_EQ(finished.get().code, 0);
        }
        if (c.server == ServerSide::finishedOnTheClientsFinish) {
            QuicResult last;
            EXPECT_EQ(read_to_end(stream, &last), bytes("bye"));
            EXPECT_EQ(last.code, NERIM_QUIC_END_OF_STREAM) << last.text();
        }
        stream.reset();
        ASSERT_TRUE(log->waitForCount(c.expected.size()));
        // A late or second report would show here.
        std::this_thread::sleep_for(150ms);
        EXPECT_EQ(log->copy(), c.expected);
        auto record = server.record();
        EXPECT_EQ(record.stream_resets.size(), c.resets);
        EXPECT_EQ(record.stream_stops.size(), c.stops);
    }
}

// Streams the client left open when it closed the connection end with it; a finished one
// does not.
TEST(QuicTestServer, ClosingTheConnectionEndsItsOpenStreams) {
    auto log = std::make_shared<ScriptLog>();
    QuicTestServer server(logging(log, ServerSide::keptOpen));
    auto connection = connect_accepted(server.port());
    auto open = open_stream(connection);
    ASSERT_EQ(write_all(open, bytes("open")).code, 0);
    auto finished = open_stream(connection);
    ASSERT_EQ(write_all(finished, bytes("done")).code, 0);
    Expected finish;
    finished.finish(finish.handler());
    ASSERT_EQ(finish.get().code, 0);
    ASSERT_TRUE(log->waitForCount(3));
    connection.reset();
    ASSERT_TRUE(log->waitForCount(4));
    std::this_thread::sleep_for(150ms);
    auto events = log->copy();
    std::sort(events.begin(), events.end());
    EXPECT_EQ(events,
              (std::vector<std::string>{"connection closed 0", "data done", "data open", "fin"}));
}

} // namespace
} // namespace nerim::quic::test
