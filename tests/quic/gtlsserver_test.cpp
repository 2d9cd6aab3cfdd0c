// The handshake and the certificate hand-off against an independent server:
// Debian's ngtcp2 example server gtlsserver, speaking ALPN "h3".

#include <thread>

#include <unistd.h>

#include <support/loopback_port.h>
#include <support/spawned_process.h>

#include "quic_test_support.h"

namespace nerim::quic::test {
namespace {

constexpr const char* gtlsserver = "/usr/sbin/gtlsserver";

TEST(QuicGtlsServer, HandsBackTheCertificateOfAnIndependentServer) {
    if (::access(gtlsserver, X_OK) != 0) {
        GTEST_SKIP() << "gtlsserver (package ngtcp2-server) is not installed";
    }
    nerim::test::TestKeyFiles keys;
    const auto port = nerim::test::freeLoopbackPort(nerim::test::LoopbackProtocol::udp);
    nerim::test::SpawnedProcess server({gtlsserver, "--quiet", "127.0.0.1", std::to_string(port),
                                        keys.key_path(), keys.certificate_path()});
    ASSERT_TRUE(server.started());
    QuicResult result;
    // An HTTP/3 server insists on opening its three unidirectional streams. The server needs
    // a moment to bind; until then the handshake gets no answer.
    ScopedRuntimeOptions options([](auto& o) {
        o.peer_unidirectional_streams = 3;
        o.time_scale = 0.05;
    });
    for (int attempt = 0; attempt < 40; ++attempt) {
        Expected done;
        QuicConnection::connect("127.0.0.1", port, "localhost", "h3", done.handler());
        result = done.get();
        if (result.code == 0) {
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(result.code, 0) << result.text();
    EXPECT_EQ(result.data, keys.certificate_der());
    QuicConnection connection(result.value);
    EXPECT_EQ(connection.accept(), 0);
}

} // namespace
} // namespace nerim::quic::test
