/*
 * Exercises successful connects against an in-process server, from the handshake to a finished
 * request and its reply. Each test starts a server, connects to its port and then checks either
 * what the client got back or what the server recorded. Calls report through handlers, and an
 * Expected turns such a report into a value the test can wait for. The usual order is connect,
 * accept, open a stream, write, finish, and then read to the end.
 */
#include "quic_test_support.h"

namespace nerim::quic::test {
namespace {

using nerim::test::QuicTestServer;
using nerim::test::QuicTestServerConfig;

TEST(QuicConnect, HandsBackTheServedCertificateAndEchoes) {
    QuicTestServer server;
    std::vector<std::uint8_t> certificate;
    auto connection = connect_accepted(server.port(), "nerim/1", &certificate);
    ASSERT_NE(connection.id(), 0u);
    // Compares the whole DER encoding, so the caller receives exactly the certificate the server
    // presented.
    EXPECT_EQ(certificate, server.certificate_der());

    auto stream = open_stream(connection);
    ASSERT_NE(stream.id(), 0u);
    auto payload = bytes("hello over quic");
    auto written = write_all(stream, payload);
    EXPECT_EQ(written.code, 0);
    EXPECT_EQ(written.value, payload.size());
    Expected finished;
    stream.finish(finished.handler());
    EXPECT_EQ(finished.get().code, 0);
    QuicResult last;
    EXPECT_EQ(read_to_end(stream, &last), payload);
    // The end of the stream arrives as its own code with no bytes, so a reader can tell it from
    // data and from a failure.
    EXPECT_EQ(last.code, NERIM_QUIC_END_OF_STREAM);
    EXPECT_EQ(last.value, 0u);
    EXPECT_TRUE(last.data.empty());
}

TEST(QuicConnect, SendsNoServerNameForAnAddressLiteral) {
    QuicTestServer server;
    Expected done;
    // The third argument is the name to present to the server. TLS server name indication carries
    // DNS names only, so an address has to be left out.
    QuicConnection::connect("127.0.0.1", server.port(), "127.0.0.1", "nerim/1", done.handler());
    auto result = done.get();
    ASSERT_EQ(result.code, 0) << result.text();
    QuicConnection connection(result.value);
    // Waiting for the first entry before connecting again fixes the order of the records, on which
    // the indexes 0 and 1 below depend.
    ASSERT_TRUE(server.wait_for([](const auto& r) { return r.server_names.size() == 1; }));
    auto named = connect_accepted(server.port());
    ASSERT_TRUE(server.wait_for([](const auto& r) { return r.server_names.size() == 2; }));
    auto record = server.record();
    EXPECT_EQ(record.server_names[0], "");
    EXPECT_EQ(record.server_names[1], "localhost");
}

TEST(QuicConnect, AcceptFromInsideTheConnectCallbackSucceeds) {
    QuicTestServer server;
    Expected accepted;
    // The lambda keeps its own copy of the handler and so needs no reference to the local
    // Expected.
    auto report = accepted.handler();
    QuicConnection::connect("127.0.0.1", server.port(), "localhost", "nerim/1",
                            [report](QuicResult result) {
                                auto code = nerim_quic_accept(result.value, true);
                                // Reports the code of the accept, not that of the connect, so the
                                // check for 0 below is about the nested call.
                                report(QuicResult{code, result.value, {}});
                            });
    auto result = accepted.get();
    EXPECT_EQ(result.code, 0);
    QuicConnection connection(result.value);
    EXPECT_NE(open_stream(connection).id(), 0u);
}

// Paced by ngtcp2's 333 ms initial RTT estimate, before any sample, the handshake's last
// flight and the first request would wait some 20 ms; the server paces nothing here, so only
// the library could hold them. The fastest of a few rounds stays clear of scheduling noise.
TEST(QuicConnect, SendsTheFirstRequestWithoutAPacingWait) {
    QuicTestServerConfig config;
    config.pacing = false;
    QuicTestServer server(config);
    auto fastest = std::chrono::steady_clock::duration::max();
    // Each round makes a new connection, because the initial RTT estimate only matters until a
    // connection has its first sample.
    for (int round = 0; round < 8; ++round) {
        const auto started = std::chrono::steady_clock::now();
        auto connection = connect_accepted(server.port());
        auto stream = open_stream(connection);
        ASSERT_EQ(write_all(stream, bytes("ping")).code, 0);
        Expected finished;
        stream.finish(finished.handler());
        ASSERT_EQ(finished.get().code, 0);
        ASSERT_EQ(read_to_end(stream), bytes("ping"));
        fastest = std::min(fastest, std::chrono::steady_clock::now() - started);
    }
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    // (Under a sanitizer the handshake's own work costs more than the wait this would show.)
    (void)fastest;
#else
    // Half of the roughly 20 ms that pacing would add, so a single round without the wait is
    // enough to pass.
    EXPECT_LT(fastest, 10ms);
#endif
}

// The server's own API for scripted peers: a handler answers through send().
TEST(QuicConnect, AServerHandlerAnswersThroughSend) {
    QuicTestServerConfig config;
    config.stream_script = [](std::size_t) {
        nerim::test::StreamScript script;
        script.action = nerim::test::StreamAction::handler;
        script.handler = [](nerim::test::QuicTestServer& server, nerim::test::TestStreamId id,
                            std::span<const std::uint8_t> data, bool fin) {
            std::vector<std::uint8_t> reply = bytes("got:");
            reply.insert(reply.end(), data.begin(), data.end());
            // Passing fin on ends the reply together with the request, which is what lets
            // read_to_end return.
            server.send(id, std::move(reply), fin);
        };
        return script;
    };
    QuicTestServer server(config);
    auto connection = connect_accepted(server.port());
    auto stream = open_stream(connection);
    ASSERT_EQ(write_all(stream, bytes("ping")).code, 0);
    Expected finished;
    stream.finish(finished.handler());
    ASSERT_EQ(finished.get().code, 0);
    auto reply = read_to_end(stream);
    std::string text(reply.begin(), reply.end());
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // Text after it is allowed: if the end of the stream reached the handler separately, the reply
    // would be "got:pinggot:".
    EXPECT_EQ(text.rfind("got:ping", 0), 0u) << text;
}

} // namespace
} // namespace nerim::quic::test
