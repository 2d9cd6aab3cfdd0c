/*
 * Sets up what a forwarding model needs to run for real, and gives tests the means to reach it
 * from their own thread. The model lives on main_, so each look at it goes through read(), while
 * connections run on core. A test stores rules, calls makeModel(), starts a server, connects a
 * client and hands it to the model; the rules have to come first because the model reads them when
 * it is made. eventually() waits for something to happen, settle() gives unwanted events their
 * chance, and TearDown takes the parts down from the model outwards.
 */
#pragma once

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <core/client/nerim_client.h>
#include <core/platform/core_context.h>
#include <core/platform/fake_clock.h>
#include <core/platform/user_defaults.h>
#include <core/text/nerim_localization.h>
#include <protocol/protocol_capability.h>
#include <support/loopback_port.h>
#include <support/loopback_tcp.h>
#include <support/nerim_test_server.h>
#include <support/temporary_folder.h>
#include <ui/forwarding/model/nerim_port_forwarding_model.h>

#include "../core/platform/run_sync.h"
#include "../core/platform/test_main_thread.h"

namespace nerim::testing {

using test::LoopbackTarget;
namespace loopback = test::loopback;

// A forwarding model on its own main thread, owned by the test as the host workspace would
// own it: Nerim test servers over real QUIC on loopback, real clients, private defaults with
// Chinese texts and the fake continuous clock of the listeners.
class ForwardingModelFixture : public ::testing::Test {
protected:
    // Runs reader() on the main thread and returns its result.
    template <class F>
    auto read(F reader) {
        // Waits for the result, so a reader may capture the test's locals by reference.
        return main_.read(std::move(reader));
    }

    void SetUp() override {
        // Process id and test name give each test a folder of its own, so runs side by side share
        // neither defaults nor known hosts.
        folder_ = std::filesystem::temp_directory_path() /
                  ("nerim-forwarding-model-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
        defaults = std::make_shared<UserDefaults>(folder_ / "defaults.json");
        // Makes the model's own messages Chinese, which the tests compare literally.
        defaults->setValue("nerim.app-language.v1", "zh-Hans");
        localization = std::make_shared<NerimLocalization>(*defaults);
        knownHosts = std::make_shared<NerimKnownHosts>(core.executor(), folder_ / "known_hosts");
        main_.start();
    }

    void TearDown() override {
        // The model goes first and on its own thread, while the clients its listeners use still
        // exist. Clients then disconnect before their servers go, and main_ stops only after the
        // model is released through it.
        read([this] { model.reset(); });
        for (auto& client : clients) {
            runSync(core.executor(), [client] { return client->disconnect(); });
        }
        clients.clear();
        servers.clear();
        main_.stop();
        // With an error_code, a failed removal is ignored and does not throw out of the teardown.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    asio::any_io_executor mainExecutor() { return main_.executor(); }

    // A server forwarding to loopback targets, with "forward.tcp" unless told otherwise.
    test::NerimTestServer& startServer(bool forwarding = true,
                                       test::NerimTestServerConfig config = {}) {
        // Replaces any support in the given config, and authorizedKeys is replaced below; other
        // settings, such as the forwarding limits, pass through.
        config.support = test::NerimTestServer::fullSupport();
        if (!forwarding) {
            // Takes out this one capability and leaves the rest, so a client still connects but is
            // offered no forwarding.
            std::erase_if(config.support.capabilities, [](const auto& capability) {
                return capability.name == NerimProtocolCapability::forwardTcp;
            });
        }
        config.authorizedKeys = {identity.authorizedKey()};
        // Held by pointer, so references returned earlier stay valid when a test starts a second
        // server.
        servers.push_back(std::make_unique<test::NerimTestServer>(std::move(config)));
        return *servers.back();
    }

    std::shared_ptr<NerimClient> connectTo(test::NerimTestServer& server) {
        // Blocks until the client is connected. acceptNew takes the test server's unknown key into
        // the private known hosts without asking.
        auto client = runSync(core.executor(), [this, port = server.port()] {
            NerimConnectionProfile profile{"127.0.0.1", port, "tester",
                                           NerimHostTrustPolicy::acceptNew};
            NerimClientEnvironment environment{core.executor(), &core.continuousClock(), nullptr};
            return NerimClient::connect(
                profile, identity, knownHosts, NerimTransportBackends::current,
                NerimTerminalDatagramPolicy::automatic, DatagramExperiment::off, environment);
        });
        // Kept here so that TearDown can disconnect it even after the test has let go of its copy.
        clients.push_back(client);
        return client;
    }

    // The model for `hostID`, made on the main thread from what the defaults hold now.
    NerimPortForwardingModel& makeModel() {
        read([this] {
            // The same hostID forms the key in storeRules(), which is how the model finds the
            // stored rules.
            model = NerimPortForwardingModel::make(
                hostID, {mainExecutor(), core.executor(), &clock, defaults, localization});
        });
        return *model;
    }

    // Makes a new id per call, so a test keeps the returned rule to edit it or ask about it. No
    // localPort means an automatic one.
    static NerimTCPForwardRule rule(std::uint16_t targetPort, std::string name = {},
                                    std::optional<std::uint16_t> localPort = std::nullopt,
                                    bool restoreOnConnect = false) {
        return {UUID::random(), std::move(name),  "127.0.0.1", targetPort,
                localPort,      restoreOnConnect, std::nullopt};
    }

    void storeRuleList(const std::vector<NerimTCPForwardRule>& rules) {
        storeRules(nlohmann::json(rules));
    }
    // Writes past the model, so neither its validation nor its limit of eight applies.
    void storeRules(const nlohmann::json& array) {
        defaults->setValue(NerimForwardRuleStore::key(hostID), array);
    }
    // Empty when the key has no value, which tells an untouched store from a written one.
    std::optional<nlohmann::json> storedRules() const {
        return defaults->value(NerimForwardRuleStore::key(hostID));
    }

    template <class P>
    bool eventually(P predicate, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        // The steady clock keeps changes of the wall clock out of the wait. The predicate runs on
        // the calling thread, so it must reach the model through read(), and it is tried at least
        // once.
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!predicate()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // The bound port of the rule's listener, 0 while it has none.
    std::uint16_t listeningPort(const UUID& id) {
        return read([&] {
            auto listener = model->listener(id);
            return listener ? listener->port() : std::uint16_t{0};
        });
    }
    bool isListening(const UUID& id) { return listeningPort(id) != 0; }
    bool supported() {
        return read([this] { return model->supported(); });
    }
    // Lets work already queued on the main thread and the core run out.
    void settle() {
        // For checks that something did not happen, where there is no state to poll for.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        read([] {});
    }

    // Declared first and so destroyed last, after the clients and known hosts that were given its
    // executor.
    CoreContext core{ThreadCount{2}};
    FakeContinuousClock clock;
    // startServer() authorizes this key and connectTo() logs in with it.
    NerimIdentity identity = NerimIdentity::generate(NerimKeyAlgorithm::ed25519);
    UUID hostID = UUID::random();
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<NerimLocalization> localization;
    std::shared_ptr<NerimKnownHosts> knownHosts;
    std::vector<std::unique_ptr<test::NerimTestServer>> servers;
    std::vector<std::shared_ptr<NerimClient>> clients;
    std::shared_ptr<NerimPortForwardingModel> model; // main thread

private:
    std::filesystem::path folder_;
    TestMainThread main_;
};

} // namespace nerim::testing
