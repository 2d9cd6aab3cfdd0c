// The refusals and immediate answers of the C interface.

#include <optional>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "quic_test_support.h"

namespace nerim::quic::test {
namespace {

using nerim::test::QuicTestServer;
using nerim::test::QuicTestServerConfig;
using nerim::test::StreamAction;
using nerim::test::StreamScript;

// Records a refusal reported on the calling thread before the call returned.
struct Immediate {
    // Counts calls so that expect() can tell a missing answer (0) and a repeated one (2) from the
    // single one it wants.
    int calls = 0;
    std::int32_t code = 0;
    // Starts at a value other than 0, so that the check for 0 in expect() proves the callback
    // stored it.
    std::uint64_t value = 99;
    std::string text;
    std::thread::id thread;

    static void callback(void* context, std::int32_t code, std::uint64_t value,
                         const std::uint8_t* data, std::size_t length) {
        auto& self = *static_cast<Immediate*>(context);
        ++self.calls;
        self.code = code;
        self.value = value;
        // Copied here because expect() reads the text after the callback has returned.
        self.text.assign(reinterpret_cast<const char*>(data), length);
        self.thread = std::this_thread::get_id();
    }
    // Called right after the C function returns, so an answer that came later would still show
    // calls as 0. The thread comparison adds that the callback ran on the caller's own thread,
    // which is also why the fields need no lock.
    void expect(std::int32_t expected_code, std::string_view expected_text) const {
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(code, expected_code);
        EXPECT_EQ(value, 0u);
        EXPECT_EQ(text, expected_text);
        EXPECT_EQ(thread, std::this_thread::get_id());
    }
};

const std::uint8_t* u8(const char* text) {
    return reinterpret_cast<const std::uint8_t*>(text);
}

// With no callback there is nobody to tell about a refusal, so the calls have to return quietly.
// The null data with a length of 99'999'999 would crash a call that touched the bytes before it
// noticed the missing callback.
TEST(QuicInterface, NullCallbacksDoNothing) {
    EXPECT_EQ(nerim_quic_connect(nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr, nullptr), 0u);
    EXPECT_EQ(nerim_quic_open_stream(12345, nullptr, nullptr), 0u);
    nerim_quic_read(12345, 0, nullptr, nullptr);
    nerim_quic_write(12345, nullptr, 99'999'999, nullptr, nullptr);
    nerim_quic_finish(12345, nullptr, nullptr);
    nerim_quic_receive_datagram(12345, nullptr, nullptr);
    nerim_quic_send_datagram(12345, nullptr, 99'999'999, nullptr, nullptr);
}

struct ConnectArguments {
    std::string name;
    std::string host;
    // Passes a null pointer while the length stays that of host, so the pointer alone is wrong.
    bool host_null;
    std::string server_name;
    // A length into one shared buffer of 256 bytes rather than a text of its own: 0, 7 and 256
    // take that many bytes from its start.
    std::size_t alpn_length;
    std::uint16_t port;
};

TEST(QuicInterface, RefusesInvalidConnectArguments) {
    std::string long_text(1025, 'a');
    // Each row breaks a single argument and keeps the others valid, so a refusal can be traced to
    // it. For the UTF-8 rows, C3 announces a second byte that 28 cannot be, and C0 AF spells '/'
    // in two bytes where one is required.
    const std::vector<ConnectArguments> cases = {
        {"empty host", "", false, "localhost", 7, 443},
        {"null host", "x", true, "localhost", 7, 443},
        {"host of 1025 bytes", long_text, false, "localhost", 7, 443},
        {"zero byte in host", std::string("a\0b", 3), false, "localhost", 7, 443},
        {"invalid UTF-8 host", "\xC3\x28", false, "localhost", 7, 443},
        {"overlong UTF-8", "\xC0\xAF", false, "localhost", 7, 443},
        {"empty server name", "localhost", false, "", 7, 443},
        {"server name of 1025 bytes", "localhost", false, long_text, 7, 443},
        {"empty ALPN", "localhost", false, "localhost", 0, 443},
        {"ALPN of 256 bytes", "localhost", false, "localhost", 256, 443},
        {"port 0", "localhost", false, "localhost", 7, 0},
    };
    std::vector<std::uint8_t> alpn(256, 'n');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Immediate result;
        auto id = nerim_quic_connect(c.host_null ? nullptr : u8(c.host.data()), c.host.size(),
                                     c.port, u8(c.server_name.data()), c.server_name.size(),
                                     alpn.data(), c.alpn_length, &result, &Immediate::callback);
        // An id of 0 means that no connection was created, so there is nothing to close after a
        // refusal.
        EXPECT_EQ(id, 0u);
        result.expect(NERIM_QUIC_INVALID, "invalid connect arguments");
    }
}

TEST(QuicInterface, AcceptsTextsAndAlpnAtTheirLimits) {
    QuicTestServerConfig config;
    // ALPN stores a protocol name's length in one byte, so 255 is the longest name it can carry.
    // The 256 bytes refused in the test above are one more.
    config.alpn = std::string(255, 'n');
    QuicTestServer server(config);
    std::string server_name(1024, 'a');
    Expected done;
    auto id = QuicConnection::connect("127.0.0.1", server.port(), server_name, config.alpn,
                                      done.handler());
    EXPECT_NE(id, 0u);
    auto result = done.get();
    // Rules out just the refusal of the arguments. How the handshake ends with such a server name
    // is left open, which is why the id is closed whatever the result.
    EXPECT_NE(result.code, NERIM_QUIC_INVALID) << result.text();
    nerim_quic_close(id);
}

TEST(QuicInterface, TheThirtyThirdConnectIsRefusedAtOnce) {
    QuicTestServer server;
    std::vector<QuicConnection> connections;
    connections.reserve(32);
    for (int i = 0; i < 32; ++i) {
        // The connections stay in the vector because the limit counts open ones; letting them go
        // would free their slots.
        connections.push_back(connect_accepted(server.port()));
    }
    Immediate refused;
    auto before = nerim_quic_open_stream(connections.back().id(), nullptr, nullptr);
    EXPECT_EQ(before, 0u);
    auto id = nerim_quic_connect(u8("127.0.0.1"), 9, server.port(), u8("localhost"), 9,
                                 u8("nerim/1"), 7, &refused, &Immediate::callback);
    EXPECT_EQ(id, 0u);
    // The refusal comes from the limit and not from the arguments, which are the same valid ones
    // that the connections before it used.
    refused.expect(NERIM_QUIC_LIMIT, "connection limit reached");
    // Destroying one connection gives back its slot, so the connect below can succeed again.
    connections.pop_back();
    // The refused call used up an id: the next connection's id skips one.
    auto last = connections.back().id();
    auto next = connect_accepted(server.port());
    EXPECT_GE(next.id(), last + 2);
}

TEST(QuicInterface, UnknownIdsAnswerMinusTwo) {
    // Far above the ids a test run hands out, so it cannot name a live connection or stream by
    // chance.
    const std::uint64_t unknown = 0xFFFF'FFFF'0000ull;
    EXPECT_EQ(nerim_quic_accept(unknown, true), NERIM_QUIC_UNKNOWN);
    EXPECT_EQ(nerim_quic_accept(unknown, false), NERIM_QUIC_UNKNOWN);
    // 20 is a valid priority, which leaves the unknown id as the reason for the answer.
    EXPECT_EQ(nerim_quic_set_priority(unknown, 20), NERIM_QUIC_UNKNOWN);
    // This call answers with a size instead of a code, so an unknown id shows as 0.
    EXPECT_EQ(nerim_quic_max_datagram_size(unknown), 0u);
    // These three calls give the test no answer to check; they must simply return when the id is
    // unknown.
    nerim_quic_close(unknown);
    nerim_quic_cancel_open(unknown);
    nerim_quic_release_stream(unknown);
    struct Case {
        // Serves both as the trace label and as the text the refusal must carry. The text names
        // the call that failed, while the code tells why.
        const char* text;
        std::function<void(Immediate&)> call;
    };
    // A real byte, so that the write and the datagram pass the size checks and fail on the id.
    std::uint8_t byte = 0;
    const std::vector<Case> cases = {
        {"cannot open stream",
         [&](Immediate& r) {
             EXPECT_EQ(nerim_quic_open_stream(unknown, &r, &Immediate::callback), 0u);
         }},
        {"cannot read stream",
         [&](Immediate& r) { nerim_quic_read(unknown, 10, &r, &Immediate::callback); }},
        {"cannot write stream",
         [&](Immediate& r) { nerim_quic_write(unknown, &byte, 1, &r, &Immediate::callback); }},
        {"cannot finish stream",
         [&](Immediate& r) { nerim_quic_finish(unknown, &r, &Immediate::callback); }},
        {"cannot receive datagram",
         [&](Immediate& r) { nerim_quic_receive_datagram(unknown, &r, &Immediate::callback); }},
        {"cannot send datagram",
         [&](Immediate& r) {
             nerim_quic_send_datagram(unknown, &byte, 1, &r, &Immediate::callback);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Immediate result;
        c.call(result);
        result.expect(NERIM_QUIC_UNKNOWN, c.text);
    }
}

TEST(QuicInterface, RefusesSizesOutsideTheLimits) {
    QuicTestServer server;
    auto connection = connect_accepted(server.port());
    auto stream = open_stream(connection);
    // One byte more than the largest read and write, so that the oversized write below points at
    // real memory.
    std::vector<std::uint8_t> big(65'537, 1);
    for (std::size_t size : {std::size_t{0}, std::size_t{65'537}}) {
        Immediate result;
        nerim_quic_read(stream.id(), size, &result, &Immediate::callback);
        result.expect(NERIM_QUIC_INVALID, "invalid read size");
    }
    Immediate write_result;
    nerim_quic_write(stream.id(), big.data(), 65'537, &write_result, &Immediate::callback);
    write_result.expect(NERIM_QUIC_INVALID, "invalid write size");
    Immediate null_write;
    // A null pointer is refused as soon as the length is not 0; with length 0 it is accepted, as
    // the empty write further down shows.
    nerim_quic_write(stream.id(), nullptr, 1, &null_write, &Immediate::callback);
    null_write.expect(NERIM_QUIC_INVALID, "invalid write size");
    Immediate datagram_result;
    // The datagram limit is lower than the stream limit: 65'536 bytes are refused here, yet the
    // same size is written to the stream below.
    nerim_quic_send_datagram(connection.id(), big.data(), 65'536, &datagram_result,
                             &Immediate::callback);
    datagram_result.expect(NERIM_QUIC_INVALID, "invalid datagram size");

    // At the limits the calls pass the interface.
    EXPECT_EQ(write_all(stream, std::span(big.data(), 65'536)).value, 65'536u);
    Expected empty_write;
    // Goes through the C function to pass a null pointer with length 0. The write still gets its
    // answer, code 0 with 0 bytes, and is not dropped as having nothing to do.
    nerim_quic_write(stream.id(), nullptr, 0, detail::handler_context(empty_write.handler()),
                     &detail::call_handler);
    auto empty = empty_write.get();
    EXPECT_EQ(empty.code, 0);
    EXPECT_EQ(empty.value, 0u);
    Expected read;
    stream.read(65'536, read.handler());
    EXPECT_EQ(read.get().code, 0);
}

TEST(QuicInterface, PrioritiesAreTwentyTenOrMinusTen) {
    QuicTestServer server;
    auto connection = connect_accepted(server.port());
    auto stream = open_stream(connection);
    // 0 and 5 lie between accepted values and 30 and -20 outside them, so the check must be for
    // the three exact values and not for a range.
    for (int refused : {0, 5, 30, -20}) {
        EXPECT_EQ(stream.set_priority(refused), NERIM_QUIC_INVALID) << refused;
    }
    for (int accepted : {20, 10, -10}) {
        EXPECT_EQ(stream.set_priority(accepted), NERIM_QUIC_OK) << accepted;
    }
}

TEST(QuicInterface, ANotAcceptedConnectionAnswersMinusThree) {
    QuicTestServer server;
    Expected done;
    // Connects directly instead of through connect_accepted, which would accept the connection and
    // skip the state under test.
    QuicConnection::connect("127.0.0.1", server.port(), "localhost", "nerim/1", done.handler());
    auto result = done.get();
    ASSERT_EQ(result.code, 0);
    QuicConnection connection(result.value);
    Immediate open;
    EXPECT_EQ(nerim_quic_open_stream(connection.id(), &open, &Immediate::callback), 0u);
    open.expect(NERIM_QUIC_NOT_READY, "cannot open stream");
    Immediate receive;
    nerim_quic_receive_datagram(connection.id(), &receive, &Immediate::callback);
    receive.expect(NERIM_QUIC_NOT_READY, "cannot receive datagram");
    EXPECT_EQ(nerim_quic_max_datagram_size(connection.id()), 0u);
    EXPECT_EQ(connection.accept(), 0);
    // Accepting a second time answers 0 again and changes nothing the test can see.
    EXPECT_EQ(connection.accept(), 0);
    EXPECT_GT(nerim_quic_max_datagram_size(connection.id()), 0u);
    // Passing false still answers 0 after an earlier accept, but it ends the connection: the next
    // call no longer knows the id.
    EXPECT_EQ(nerim_quic_accept(connection.id(), false), 0);
    EXPECT_EQ(nerim_quic_accept(connection.id(), true), NERIM_QUIC_UNKNOWN);
}

TEST(QuicInterface, AcceptBeforeTheHandshakeAnswersMinusThree) {
    // A UDP socket that never answers keeps the connect in its handshake.
    auto silent = nerim::test::QuicTestServerConfig{};
    silent.connection_action = nerim::test::ConnectionAction::silence;
    QuicTestServer server(silent);
    // Stays open for the whole test. If it were closed, the kernel could report the port as
    // unreachable and end the connect early.
    LoopbackUdpPort silent_port;
    Expected done;
    // The id is returned before the handshake has a result, which is what allows the accept and
    // the close below to reach a connect in progress.
    auto id = QuicConnection::connect("127.0.0.1", silent_port.port(), "localhost", "nerim/1",
                                      done.handler());
    EXPECT_EQ(nerim_quic_accept(id, true), NERIM_QUIC_NOT_READY);
    // Closing answers the pending connect through its handler, so the get below does not have to
    // wait for a handshake timeout.
    nerim_quic_close(id);
    auto result = done.get();
    EXPECT_EQ(result.code, NERIM_QUIC_UNKNOWN);
    EXPECT_EQ(result.text(), "connection cancelled");
}

TEST(QuicInterface, OneOperationPerDirection) {
    QuicTestServerConfig config;
    config.stream_script = [](std::size_t) { return StreamScript{StreamAction::hold}; };
    // Small windows make the writes stall soon: a single chunk of 65'536 bytes is four times what
    // the stream window of 16'384 admits.
    config.stream_window = 16'384;
    config.connection_window = 65'536;
    QuicTestServer server(config);
    auto connection = connect_accepted(server.port());
    auto stream = open_stream(connection);

    Expected pending_read;
    // Has to stay unanswered until the connection is closed; the second read is refused because
    // this one occupies the read direction.
    stream.read(100, pending_read.handler());
    Immediate second_read;
    nerim_quic_read(stream.id(), 100, &second_read, &Immediate::callback);
    second_read.expect(NERIM_QUIC_LIMIT, "cannot read stream");

    // Fill the send buffer until a write has to wait for the peer.
    std::vector<std::uint8_t> chunk(65'536, 7);
    // Holds the first write that stalls, and so also tells the loop when to stop.
    std::optional<Expected> waiting;
    for (int i = 0; i < 64 && !waiting; ++i) {
        Expected written;
        stream.write(chunk, written.handler());
        // A write that is not done within 300 ms is taken to be waiting for the peer. The loop
        // tries at most 64 chunks, 4 MiB in all, before the assertion below fails the test.
        if (!written.ready(300ms)) {
            // Moving the object keeps the same shared promise, so the handler already given to the
            // library still delivers here.
            waiting.emplace(std::move(written));
        } else {
            ASSERT_EQ(written.get().code, 0);
        }
    }
    ASSERT_TRUE(waiting.has_value());
    Immediate second_write;
    // Even one byte is refused, because the limit is on pending operations and not on size.
    nerim_quic_write(stream.id(), chunk.data(), 1, &second_write, &Immediate::callback);
    second_write.expect(NERIM_QUIC_LIMIT, "cannot write stream");
    Immediate finish;
    nerim_quic_finish(stream.id(), &finish, &Immediate::callback);
    finish.expect(NERIM_QUIC_LIMIT, "cannot finish stream");
    // Finishing and changing the priority count as uses of the write direction too, so the stalled
    // write blocks both.
    EXPECT_EQ(stream.set_priority(20), NERIM_QUIC_LIMIT);

    // Closing the connection ends both with the cancel text, not a QUIC error.
    connection.reset();
    auto write_result = waiting->get();
    EXPECT_EQ(write_result.code, NERIM_QUIC_UNKNOWN);
    EXPECT_EQ(write_result.text(), "stream cancelled");
    auto read_result = pending_read.get();
    EXPECT_EQ(read_result.code, NERIM_QUIC_UNKNOWN);
    EXPECT_EQ(read_result.text(), "stream cancelled");
}

} // namespace
} // namespace nerim::quic::test
