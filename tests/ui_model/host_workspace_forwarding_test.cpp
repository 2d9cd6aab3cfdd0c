#include <sys/socket.h>
#include <unistd.h>

#include <support/loopback_tcp.h>

#include "forwarding_model_mixin.h"
#include "workspace_fixture.h"

namespace nerim::testing {
namespace {

// The workspace driving a real forwarding model through its seam: a rule marked to start on
// connect listens once the workspace is connected, and the user's disconnect stops it and
// frees its port.
using WorkspaceForwarding = WithForwardingModel<WorkspaceFixture>;

TEST_F(WorkspaceForwarding, ConnectStartsRulesMarkedToRestoreAndDisconnectFreesTheirPorts) {
    test::LoopbackTarget hello([](int fd) {
        test::loopback::writeAll(fd, "hello");
        test::loopback::readToEnd(fd);
    });
    startServer();
    auto& ws = makeWorkspace();
    const NerimTCPForwardRule restored{UUID::random(), "restored", "127.0.0.1", hello.port(),
                                       std::nullopt,   true,       std::nullopt};
    forwardingDefaults_->setValue("nerim.tcp-forwards.v1." + ws.id().uppercaseString(),
                                  nlohmann::json::array({nlohmann::json(restored)}));
    read([&] { ws.portForwarding(); });
    onMain([&] { return ws.ensureConnected(); });
    const auto port = [&] {
        return read([&] {
            auto listener = model_->listener(restored.id);
            return listener ? listener->port() : std::uint16_t{0};
        });
    };
    ASSERT_TRUE(eventually([&] { return port() != 0; }));
    const auto bound = port();
    const int fd = test::loopback::connectTo(bound);
    ASSERT_GE(fd, 0);
    ::shutdown(fd, SHUT_WR);
    EXPECT_EQ(test::loopback::readToEnd(fd), "hello");
    ::close(fd);

    onMain([&] { return ws.disconnect(); });
    read([&] {
        EXPECT_FALSE(model_->connected());
        EXPECT_TRUE(model_->listeners().empty());
        EXPECT_TRUE(model_->desired().empty());
    });
    EXPECT_LT(test::loopback::connectTo(bound), 0);
}

} // namespace
} // namespace nerim::testing
