// How connects fail: certificates, ALPN, peers that close, reset or fall silent.

#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "quic_test_support.h"

namespace nerim::quic::test {
namespace {

using nerim::test::AlpnMode;
using nerim::test::ConnectionAction;
using nerim::test::QuicTestServer;
using nerim::test::QuicTestServerConfig;
using nerim::test::TestCertificate;

// Waits for the connect's report and returns it. On success the value is the id of a connection
// that nothing has accepted yet and no QuicConnection owns, so the caller decides whether to claim
// it, decline it or let it lapse.
QuicResult connect_to(const QuicTestServer& server, std::string_view alpn = "nerim/1") {
    Expected done;
    QuicConnection::connect("127.0.0.1", server.port(), "localhost", alpn, done.handler());
    return done.get();
}

// Polls until the library has removed a connection that was never accepted.
bool unaccepted_removed_soon(std::uint64_t id) {
    // Plain clock time, which the test's time scale does not shorten: a 6 s claim window leaves
    // about 14 s to spare.
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
        Expected refused;
        // Opening a stream is the probe because accepting would claim the connection and stop the
        // very removal awaited here. The call returns 0 whether the connection is merely
        // unaccepted or already gone; only the code given to the handler tells the two apart.
        EXPECT_EQ(nerim_quic_open_stream(id, detail::handler_context(refused.handler()),
                                         &detail::call_handler),
                  0u);
        if (refused.get().code == NERIM_QUIC_UNKNOWN) {
            return true;
        }
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// Polls until the library has removed an accepted connection on its own.
bool removed_soon(std::uint64_t id) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
        // Repeating the accept does no harm, since a connection that is already accepted answers 0
        // for as long as it is known. If the id was not yet accepted, the first call claims it, so
        // a later removal cannot be put down to the claim window.
        if (nerim_quic_accept(id, true) == NERIM_QUIC_UNKNOWN) {
            return true;
        }
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

struct HandshakeCase {
    const char* name;
    TestCertificate certificate;
    AlpnMode alpn;
    const char* text_part; // expected within the failure text; empty: any
};

// Each case makes a different part of the handshake unacceptable and expects NERIM_QUIC_FAILED
// with a text, not a deadline. No time scale is set, so the full 10 s deadline applies and the 3 s
// bound below tells an immediate failure from an expired wait.
TEST(QuicConnectFailures, HandshakesTheLibraryMustRefuse) {
    const HandshakeCase cases[] = {
        {"oversized certificate", TestCertificate::oversized, AlpnMode::select,
         "invalid peer certificate size"},
        {"signature by another key", TestCertificate::mismatched_key, AlpnMode::select, ""},
        {"server refuses the ALPN", TestCertificate::self_signed, AlpnMode::refuse, ""},
        {"server selects no ALPN", TestCertificate::self_signed, AlpnMode::none,
         "peer selected no application protocol"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QuicTestServerConfig config;
        config.certificate = c.certificate;
        config.alpn_mode = c.alpn;
        QuicTestServer server(config);
        // Taken after the server is built, so that its setup does not count towards the 3 s bound.
        auto started = std::chrono::steady_clock::now();
        auto result = connect_to(server);
        EXPECT_EQ(result.code, NERIM_QUIC_FAILED) << result.text();
        // A failed connect hands back no connection id, so there is nothing to close afterwards.
        EXPECT_EQ(result.value, 0u);
        EXPECT_FALSE(result.text().empty());
        EXPECT_NE(result.text().find(c.text_part), std::string::npos) << result.text();
        // Fatal at once: no waiting for the deadline.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    }
}

TEST(QuicConnectFailures, ASilentAddressEndsAtTheDeadline) {
    ScopedTimeScale scale(0.02); // the 10 s deadline becomes 200 ms
    // The port stays open for the whole test. Were it closed, the kernel would answer port
    // unreachable and the connect would end as NERIM_QUIC_REFUSED instead.
    LoopbackUdpPort silent_port;
    auto started = std::chrono::steady_clock::now();
    Expected done;
    // connect returns the id before the outcome is known, which is what lets the end of the test
    // ask about a connection whose handshake never completed.
    auto id = QuicConnection::connect("127.0.0.1", silent_port.port(), "localhost", "nerim/1",
                                      done.handler());
    auto result = done.get();
    auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(result.code, NERIM_QUIC_DEADLINE);
    EXPECT_EQ(result.text(), "DNS/QUIC handshake timed out");
    // The scaled deadline is 10 s * 0.02 = 200 ms. The lower bound allows 10 ms of slack and the
    // upper one leaves room for a busy machine.
    EXPECT_GE(elapsed, 190ms);
    EXPECT_LT(elapsed, 3s);
    EXPECT_EQ(nerim_quic_accept(id, true), NERIM_QUIC_UNKNOWN); // removed before the report
}

TEST(QuicConnectFailures, AClosedPortIsRefusedAtTheDeadline) {
    ScopedTimeScale scale(0.02); // the 10 s deadline becomes 200 ms
    LoopbackUdpPort closed_port;
    closed_port.close(); // nothing listens there now: the kernel answers port unreachable
    auto started = std::chrono::steady_clock::now();
    Expected done;
    // The port number is read after the socket was closed, so port() has to keep returning the old
    // number.
    auto id = QuicConnection::connect("127.0.0.1", closed_port.port(), "localhost", "nerim/1",
                                      done.handler());
    // Half of the 200 ms deadline: long enough for the kernel's answer to arrive, early enough
    // that the connect is still pending when the refusal is queried.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(nerim_quic_port_refused(id));
    auto result = done.get();
    auto elapsed = std::chrono::steady_clock::now() - started;
    // The refusal changes the code and text reported, but not the moment: the connect still runs
    // to its deadline, as the lower bound on the elapsed time checks.
    EXPECT_EQ(result.code, NERIM_QUIC_REFUSED);
    EXPECT_EQ(result.text(), "port unreachable: nothing listens on the host's UDP port");
    EXPECT_GE(elapsed, 190ms); // not ended early
    EXPECT_LT(elapsed, 3s);
}

TEST(QuicConnectFailures, AnUnclaimedConnectionIsClosed) {
    // 60 s becomes 6 s; a smaller scale would leave the handshake's 2 s attempt too short under
    // a sanitizer on a loaded machine.
    ScopedTimeScale scale(0.1);
    QuicTestServer server;
    auto result = connect_to(server);
    ASSERT_EQ(result.code, 0);
    // The id is deliberately left unaccepted. Accepting it, even just to look, would defeat the
    // test.
    EXPECT_TRUE(unaccepted_removed_soon(result.value));
    ASSERT_TRUE(server.wait_for([](const auto& r) { return !r.close_reasons.empty(); }));
    // The server sees an ordinary application close with code 0 and a reason, not a connection
    // that just falls silent.
    EXPECT_EQ(server.record().close_codes[0], 0u);
    EXPECT_EQ(server.record().close_reasons[0], "client closed");
}

TEST(QuicConnectFailures, AnAcceptedConnectionStaysPastTheClaimWindow) {
    ScopedTimeScale scale(0.1); // the claim window becomes 6 s
    QuicTestServer server;
    auto connection = connect_accepted(server.port());
    // Half a second beyond the 6 s window, so a claim timer that ignored the accept would have
    // fired by now.
    std::this_thread::sleep_for(6500ms);
    // A removed connection would answer NERIM_QUIC_UNKNOWN here. The stream opened next shows that
    // the connection still works and is not just still listed.
    EXPECT_EQ(connection.accept(), 0);
    auto stream = open_stream(connection);
    EXPECT_NE(stream.id(), 0u);
}

TEST(QuicConnectFailures, APeerCloseRemovesTheConnection) {
    QuicTestServerConfig config;
    config.connection_action = ConnectionAction::close;
    config.close_code = 5;
    config.close_reason = "bye";
    QuicTestServer server(config);
    auto result = connect_to(server);
    // The server's close may arrive before or after the connect reports success, so both outcomes
    // are valid. In the first case the connection must then vanish by itself; in the other the
    // connect's own failure has to name the peer's close.
    if (result.code == 0) {
        EXPECT_TRUE(removed_soon(result.value));
    } else {
        EXPECT_EQ(result.code, NERIM_QUIC_FAILED);
        EXPECT_NE(result.text().find("closed by peer"), std::string::npos) << result.text();
    }
}

TEST(QuicConnectFailures, AStatelessResetEndsTheConnection) {
    QuicTestServerConfig config;
    config.connection_action = ConnectionAction::stateless_reset;
    QuicTestServer server(config);
    auto connection = connect_accepted(server.port());
    // The receive is on the connection's worker before the datagram that makes
    // the server answer with a stateless reset.
    Expected received;
    connection.receive_datagram(received.handler());
    Expected sent;
    connection.send_datagram(bytes("poke"), sent.handler());
    auto result = received.get();
    EXPECT_EQ(result.code, NERIM_QUIC_FAILED);
    EXPECT_EQ(result.text(), "reset by peer");
    // The wrapper still returns its id after the reset, and with that id the test can see the
    // library drop the connection without being asked to.
    EXPECT_TRUE(removed_soon(connection.id()));
}

TEST(QuicConnectFailures, ASilentPeerTimesOut) {
    ScopedTimeScale scale(0.1); // the 30 s idle timeout becomes 3 s
    QuicTestServerConfig config;
    config.connection_action = ConnectionAction::silence;
    QuicTestServer server(config);
    auto connection = connect_accepted(server.port());
    // The pending receive is what carries the failure back: the test makes no other call that
    // could report the idle timeout. It ends after about 30 s * 0.1 = 3 s.
    Expected received;
    connection.receive_datagram(received.handler());
    auto result = received.get();
    EXPECT_EQ(result.code, NERIM_QUIC_FAILED);
    EXPECT_EQ(result.text(), "timed out");
    EXPECT_TRUE(removed_soon(connection.id()));
}

TEST(QuicConnectFailures, CloseBetweenHandshakeAndAcceptTellsTheServer) {
    QuicTestServer server;
    auto result = connect_to(server);
    ASSERT_EQ(result.code, 0);
    // Once the handshake is confirmed the close carries its reason.
    ASSERT_TRUE(server.wait_for([](const auto& r) { return r.handshakes == 1; }));
    // The server counts the handshake as done before its confirmation has reached the client. The
    // pause gives that packet time to arrive.
    std::this_thread::sleep_for(20ms);
    // Passing false declines the connection instead of claiming it; the call itself succeeds and
    // the server is sent the close.
    EXPECT_EQ(nerim_quic_accept(result.value, false), 0);
    ASSERT_TRUE(server.wait_for([](const auto& r) { return !r.close_reasons.empty(); }));
    EXPECT_EQ(server.record().close_reasons[0], "client closed");
}

} // namespace
} // namespace nerim::quic::test
