#pragma once
// What the host workspace benchmarks share: the test server's certificate recorded as an
// earlier confirmation would leave it, and a workspace's host on loopback with the services
// every benchmark gives it. Header-only; each benchmark program that includes it links
// nerim_ui_model.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <core/client/nerim_client.h>
#include <core/platform/core_context.h>
#include <ui/model/nerim_host_workspace.h>

namespace nerim::bench {

// Connects to the test server on loopback once and disconnects, so that `knownHosts` holds its
// certificate. (Named locals: GCC 12 mishandles temporaries inside a co_await expression.)
inline asio::awaitable<void> recordServerCertificate(CoreContext& core, std::uint16_t port,
                                                     NerimIdentity identity,
                                                     std::shared_ptr<NerimKnownHosts> knownHosts) {
    NerimConnectionProfile profile{"127.0.0.1", port, "bench", NerimHostTrustPolicy::acceptNew};
    NerimClientEnvironment clientEnvironment{core.executor(), &core.continuousClock(), nullptr};
    auto client = co_await NerimClient::connect(
        profile, identity, knownHosts, NerimTransportBackends::current,
        NerimTerminalDatagramPolicy::automatic, DatagramExperiment::off, clientEnvironment);
    co_await client->disconnect();
}

// The host "Bench" on loopback, with a new id.
inline NerimHostProfile loopbackHost(NerimHostProtocol protocol, std::uint16_t port,
                                     std::string username, UUID keyID) {
    NerimHostProfile host;
    host.id = UUID::random();
    host.name = "Bench";
    host.host = "127.0.0.1";
    host.port = port;
    host.username = std::move(username);
    host.keyID = keyID;
    host.connectionProtocol = protocol;
    return host;
}

// The services that every benchmark gives its workspaces; each adds what its own needs.
inline NerimHostWorkspaceServices
workspaceServices(asio::any_io_executor mainExecutor, CoreContext& core,
                  std::shared_ptr<NerimKnownHosts> knownHosts,
                  std::shared_ptr<const NerimLocalization> localization) {
    NerimHostWorkspaceServices services;
    services.mainExecutor = std::move(mainExecutor);
    services.clientEnvironment = {core.executor(), &core.continuousClock(), nullptr};
    services.knownHosts = std::move(knownHosts);
    services.localization = std::move(localization);
    return services;
}

// The workspace signs in with `identity` at hand, without the keychain.
inline void useIdentity(NerimHostWorkspace& workspace, const NerimIdentity& identity) {
    workspace.setIdentityProvider(
        [id = identity]() -> asio::awaitable<NerimIdentity> { co_return id; });
}

} // namespace nerim::bench
