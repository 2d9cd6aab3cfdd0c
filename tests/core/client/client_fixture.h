/*
 * Runs a test server and a client in one process and lets a plain test body drive coroutines. The
 * usual order is startServer, then connect, then calls wrapped in run, which executes them on the
 * core's executor and blocks the test's thread for the result. Tests that expect a failure use
 * connectWith with errorText instead, which leaves the client member null. The order in which the
 * members are declared matters for set-up and for destruction.
 */
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <core/client/nerim_client.h>
#include <core/client/nerim_transport_error.h>
#include <core/platform/core_context.h>
#include <core/platform/fake_clock.h>
#include <protocol/nerim_protocol_error.h>
#include <support/nerim_test_server.h>
#include <support/temporary_folder.h>

#include "../platform/run_sync.h"

namespace nerim::testing {

// A Nerim test server over real QUIC on loopback, a known-hosts file in a private folder, an
// identity the server accepts, and a client connected to it on demand.
class ClientFixture : public ::testing::Test {
protected:
    // The body returns an awaitable. The limit of 30 seconds keeps a lost reply from blocking the
    // test forever.
    template <class F>
    auto run(F body) {
        return runSync(core.executor(), std::move(body), std::chrono::seconds(30));
    }

    // The text of the error `body` throws.
    template <class F>
    std::string errorText(F body) {
        // A result is thrown away. Only errors derived from std::exception become text; others
        // pass through to the test.
        try {
            run(std::move(body));
        } catch (const std::exception& error) {
            return error.what();
        }
        return "<no error>";
    }

    // Cannot move into a member initializer: folder_ is declared last, so it does not exist yet
    // when knownHosts is initialized.
    void SetUp() override {
        knownHosts =
            std::make_shared<NerimKnownHosts>(core.executor(), folder_.path() / "known_hosts");
    }

    // Disconnects while the server is still there to talk to, then drops the client before the
    // server. The client is null in tests that never called connect or whose connect failed.
    void TearDown() override {
        if (client) {
            run([this]() { return client->disconnect(); });
        }
        client.reset();
        server.reset();
    }

    // Starts the server with `config`; the fixture's identity is authorized unless the config
    // names keys of its own.
    test::NerimTestServer& startServer(test::NerimTestServerConfig config = {}) {
        // A maximum version of 0 counts as not set and is replaced with full support.
        if (config.support.maximumVersion == 0) {
            config.support = test::NerimTestServer::fullSupport();
        }
        // An empty list means the fixture's own key. A test that wants a refusal must therefore
        // name some other key.
        if (config.authorizedKeys.empty()) {
            config.authorizedKeys = {identity.authorizedKey()};
        }
        server = std::make_unique<test::NerimTestServer>(std::move(config));
        return *server;
    }

    // Needs a running server, as the port is read from it. Tests of a closed port take the profile
    // before they drop the server.
    NerimConnectionProfile
    profile(NerimHostTrustPolicy policy = NerimHostTrustPolicy::acceptNew) const {
        return {"127.0.0.1", server->port(), "tester", policy};
    }

    asio::awaitable<std::shared_ptr<NerimClient>>
    connectWith(NerimConnectionProfile p, const ContinuousClock* clock = nullptr) {
        // A null clock means the core's real one. A clock passed in must outlive the attempt.
        // recoveryStore is null unless a derived fixture or a test sets it.
        NerimClientEnvironment environment{core.executor(), clock ? clock : &core.continuousClock(),
                                           recoveryStore};
        return NerimClient::connect(std::move(p), identity, knownHosts,
                                    NerimTransportBackends::current,
                                    NerimTerminalDatagramPolicy::automatic, DatagramExperiment::off,
                                    std::move(environment));
    }

    void connect() {
        client = run([this]() { return connectWith(profile()); });
    }

    // Declared first and so destroyed last, after the known hosts and the client that were given
    // its executor.
    CoreContext core{ThreadCount{2}};
    NerimIdentity identity = NerimIdentity::generate(NerimKeyAlgorithm::ed25519);
    std::shared_ptr<NerimKnownHosts> knownHosts;
    std::shared_ptr<NerimInputRecoveryStore> recoveryStore;
    std::unique_ptr<test::NerimTestServer> server;
    std::shared_ptr<NerimClient> client;

private:
    test::TemporaryFolder folder_;
};

} // namespace nerim::testing
