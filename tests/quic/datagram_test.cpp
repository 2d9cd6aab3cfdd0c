// Datagrams against the test server.

#include "quic_test_support.h"

namespace nerim::quic::test {
namespace {

using nerim::test::QuicTestServer;
using nerim::test::QuicTestServerConfig;

// Waits for one datagram. Since a connection takes a single receive at a time, calls for the same
// connection must follow one another.
QuicResult receive(const QuicConnection& connection) {
    Expected received;
    connection.receive_datagram(received.handler());
    return received.get();
}

// Waits for the report before returning, so the caller's buffer outlives the send whenever the
// library reads it.
QuicResult send(const QuicConnection& connection, std::span<const std::uint8_t> data) {
    Expected sent;
    connection.send_datagram(data, sent.handler());
    return sent.get();
}

TEST(QuicDatagrams, AThousandDatagramsArriveInOrder) {
    QuicTestServer server;
    auto connection = connect_accepted(server.port());
    // The whole burst is requested before the first receive, so datagrams that arrive early have
    // to be queued by the library and not dropped.
    server.send_datagram_burst(1000, 100);
    std::uint32_t expected = 0;
    for (; expected < 1000; ++expected) {
        auto result = receive(connection);
        ASSERT_EQ(result.code, 0) << result.text();
        ASSERT_EQ(result.value, 100u);
        // The first four bytes hold the datagram's index, highest byte first: 00 00 01 02 gives
        // 256 + 2 = 258. The bytes are widened before the shift because a large first byte shifted
        // by 24 would not fit a signed int.
        std::uint32_t index = (std::uint32_t{result.data[0]} << 24) |
                              (std::uint32_t{result.data[1]} << 16) |
                              (std::uint32_t{result.data[2]} << 8) | result.data[3];
        // Checks loss, repetition and order together: if datagram 7 went missing, index 8 would
        // turn up where 7 is expected.
        ASSERT_EQ(index, expected);
    }
}

TEST(QuicDatagrams, EchoesUpToTheMaximumSizeAndRefusesMore) {
    QuicTestServer server;
    auto connection = connect_accepted(server.port());
    auto limit = connection.max_datagram_size();
    // Plausible bounds for one packet on the path; the upper one also guarantees that the 1500
    // bytes sent later exceed this limit.
    ASSERT_GT(limit, 1000u);
    ASSERT_LT(limit, 1500u);
    std::vector<std::uint8_t> largest(limit, 0x33);
    auto sent = send(connection, largest);
    EXPECT_EQ(sent.code, 0) << sent.text();
    EXPECT_EQ(sent.value, limit);
    auto echoed = receive(connection);
    EXPECT_EQ(echoed.code, 0);
    EXPECT_EQ(echoed.data, largest);

    // Larger than any packet of the path (the size may grow as the path is probed).
    std::vector<std::uint8_t> too_large(1500, 0x44);
    auto refused = send(connection, too_large);
    EXPECT_EQ(refused.code, NERIM_QUIC_FAILED);
    EXPECT_EQ(refused.text(), "datagram too large");
}

TEST(QuicDatagrams, AnEmptyDatagramIsDelivered) {
    QuicTestServer server;
    auto connection = connect_accepted(server.port());
    auto sent = send(connection, {});
    EXPECT_EQ(sent.code, 0);
    auto echoed = receive(connection);
    EXPECT_EQ(echoed.code, 0);
    // A value of 0 with code 0 is a real delivery, so the length alone must not be taken for a
    // failure or an end.
    EXPECT_EQ(echoed.value, 0u);
    EXPECT_TRUE(echoed.data.empty());
}

TEST(QuicDatagrams, APeerWithoutDatagramsIsNotSupported) {
    QuicTestServerConfig config;
    config.datagrams = false;
    QuicTestServer server(config);
    auto connection = connect_accepted(server.port());
    // A limit of 0 stands for no datagram support. Even one byte is then refused, with a text
    // different from the one for an oversized datagram.
    EXPECT_EQ(connection.max_datagram_size(), 0u);
    auto refused = send(connection, bytes("x"));
    EXPECT_EQ(refused.code, NERIM_QUIC_FAILED);
    EXPECT_EQ(refused.text(), "datagrams not supported by peer");
}

TEST(QuicDatagrams, OneReceiveAtATimeAndCloseCancelsIt) {
    QuicTestServerConfig config;
    // Without echoes nothing completes the first receive, which has to stay pending until the
    // connection is reset.
    config.echo_datagrams = false;
    QuicTestServer server(config);
    auto connection = connect_accepted(server.port());
    Expected waiting;
    connection.receive_datagram(waiting.handler());
    Expected second;
    connection.receive_datagram(second.handler());
    auto refused = second.get();
    EXPECT_EQ(refused.code, NERIM_QUIC_LIMIT);
    EXPECT_EQ(refused.text(), "cannot receive datagram");
    // The refused second call must neither complete nor replace the receive that was already
    // waiting.
    EXPECT_FALSE(waiting.ready(20ms));
    // Dropping the connection still reports to the pending handler, so a waiting caller is
    // released and not left hanging.
    connection.reset();
    auto cancelled = waiting.get();
    EXPECT_EQ(cancelled.code, NERIM_QUIC_UNKNOWN);
    EXPECT_EQ(cancelled.text(), "connection cancelled");
}

TEST(QuicDatagrams, AReceiveFromInsideTheReceiveCallbackIsAccepted) {
    QuicTestServer server;
    auto connection = connect_accepted(server.port());
    Expected first;
    Expected second;
    auto second_handler = second.handler();
    auto id = connection.id();
    auto first_handler = first.handler();
    // The callback registers the next receive before it reports the first result, so that receive
    // is in place before the test sends "two". It also shows that the first receive no longer
    // counts as pending while its callback runs; otherwise the nested call would end with
    // NERIM_QUIC_LIMIT. The id is captured by value, so the callback does not touch the connection
    // object.
    connection.receive_datagram([id, second_handler, first_handler](QuicResult result) {
        nerim_quic_receive_datagram(id, detail::handler_context(second_handler),
                                    &detail::call_handler);
        first_handler(std::move(result));
    });
    ASSERT_EQ(send(connection, bytes("one")).code, 0);
    EXPECT_EQ(first.get().text(), "one");
    ASSERT_EQ(send(connection, bytes("two")).code, 0);
    EXPECT_EQ(second.get().text(), "two");
}

} // namespace
} // namespace nerim::quic::test
