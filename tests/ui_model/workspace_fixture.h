#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <gtest/gtest.h>

#include <core/identity/nerim_input_recovery_store.h>
#include <core/identity/nerim_keychain.h>
#include <core/identity/nerim_keychain_error.h>
#include <core/identity/secret_service_store.h>
#include <core/identity/user_presence_gate.h>
#include <core/platform/blocking_pool.h>
#include <core/platform/core_context.h>
#include <core/platform/fake_clock.h>
#include <core/platform/one_shot_continuation.h>
#include <core/platform/user_defaults.h>
#include <core/text/nerim_localization.h>
#include <protocol/request_envelope.h>
#include <support/nerim_test_server.h>
#include <ui/files/model/nerim_remote_project_store.h>
#include <ui/model/nerim_host_workspace.h>
#include <ui/model/nerim_shell_session.h>
#include <ui/model/nerim_status_line.h>

#include "../core/platform/run_sync.h"
#include "../core/platform/test_main_thread.h"

namespace nerim::testing {

// The desktop's authentication agent cannot answer in a test run: this gate answers each
// prompt as scripted, or holds it until the test releases it.
class HeldPresenceGate final : public UserPresenceGate {
public:
    enum class Answer { confirm, refuse, hold };

    void script(Answer answer) {
        std::lock_guard lock(mutex_);
        answer_ = answer;
    }
    std::size_t prompts() const { return prompts_.load(); }
    std::vector<std::string> reasons() const {
        std::lock_guard lock(mutex_);
        return reasons_;
    }
    // Waits until `count` prompts were shown.
    bool waitForPrompts(std::size_t count) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (prompts_.load() < count && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return prompts_.load() >= count;
    }
    // Answers the prompt that is held.
    void release(bool confirm) {
        std::shared_ptr<OneShotContinuation<bool>> held;
        {
            std::lock_guard lock(mutex_);
            held = held_;
        }
        if (held) {
            held->resume(confirm);
        }
    }

    asio::awaitable<void> confirmPresence(std::string reason) override {
        auto waiter = OneShotContinuation<bool>::make();
        Answer answer = Answer::confirm;
        {
            std::lock_guard lock(mutex_);
            reasons_.push_back(reason);
            answer = answer_;
            if (answer == Answer::hold) {
                held_ = waiter;
            }
        }
        prompts_.fetch_add(1);
        bool confirmed = answer == Answer::confirm;
        if (answer == Answer::hold) {
            confirmed = co_await waiter->wait();
        }
        if (!confirmed) {
            throw NerimKeychainError(NerimKeychainError::Kind::authenticationFailed);
        }
    }

private:
    mutable std::mutex mutex_;
    Answer answer_ = Answer::confirm;
    std::vector<std::string> reasons_;
    std::shared_ptr<OneShotContinuation<bool>> held_;
    std::atomic<std::size_t> prompts_{0};
};

// Records what the workspace asks of the port-forwarding model.
class RecordingPortForwarding final : public NerimPortForwardingControl {
public:
    void setClient(std::shared_ptr<NerimClient> client) override { clients.push_back(client); }
    void clearDesired() override { ++desiredCleared; }
    void setOnConnectionFailure(ConnectionFailure callback) override {
        onFailure = std::move(callback);
    }
    std::vector<std::shared_ptr<NerimClient>> clients;
    int desiredCleared = 0;
    ConnectionFailure onFailure;
};

// Records the identity scopes the workspace reports to the text cache.
class RecordingTextScope final : public NerimRemoteTextScope {
public:
    void updateIdentityScope(const NerimHostProfile& host, std::string authorizedKey) override {
        scopes.emplace_back(host.id.lowercaseString(), std::move(authorizedKey));
    }
    void invalidatePaths(const std::vector<std::string>& paths) override {
        invalidated.insert(invalidated.end(), paths.begin(), paths.end());
    }
    void invalidateDescendants(const std::string& directory) override {
        invalidated.push_back(directory + "/…");
    }
    void discardStates(const std::set<std::string>& keep) override { kept.push_back(keep); }
    bool holdsDocument(const std::string&) const override { return false; }
    std::vector<std::pair<std::string, std::string>> scopes;
    std::vector<std::set<std::string>> kept;
    std::vector<std::string> invalidated;
};

// Stands in for a tab's terminal bridge (the presentation's, tested on a real screen there):
// records the attachments bound to it and the bytes of the status lines it was given.
// Main thread only, like the bridge; tests read it through WorkspaceFixture::read.
class RecordingTerminal final : public NerimShellSessionTerminal {
public:
    struct Attach {
        std::shared_ptr<NerimTerminalAttaching> attachment;
        bool reattaching = false;
    };
    void attach(std::shared_ptr<NerimTerminalAttaching> attachment, bool reattaching) override {
        attaches.push_back({std::move(attachment), reattaching});
    }
    void writeStatusLine(const std::string& text, bool error) override {
        output += NerimStatusLine::bytes(text, error);
    }
    void endSession() override { ++ends; }
    std::vector<Attach> attaches;
    std::string output;
    int ends = 0;
};

// One host workspace on its own main thread, a Nerim test server over real QUIC on loopback,
// a known-hosts file in a private folder and the host's key in the private keyring, unlocked
// through the held gate. The fake continuous clock drives the snapshot deadline.
class WorkspaceFixture : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("nerim-workspace-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
        knownHostsFile = folder_ / "known_hosts";
        knownHosts = std::make_shared<NerimKnownHosts>(core.executor(), knownHostsFile);
        defaults = std::make_unique<UserDefaults>(folder_ / "defaults.json");
        defaults->setValue("nerim.app-language.v1", "en");
        localization = std::make_shared<NerimLocalization>(*defaults);
        main_.start();
        keychain = std::make_shared<NerimKeychain>(
            std::make_shared<SecretServiceStore>("app.nerim-shell.test." + keyID.lowercaseString()),
            gate, std::make_shared<BlockingPool>(ThreadCount{2}));
        auto file = identity.openSSHPrivateKey();
        std::vector<std::uint8_t> bytes(file.begin(), file.end());
        runSync(core.executor(), [this, bytes]() -> asio::awaitable<void> {
            co_await keychain->importKey(bytes, "fixture key", keyID);
        });
    }

    void TearDown() override {
        if (workspace) {
            runSync(
                mainExecutor(), [this] { return workspace->disconnect(); },
                std::chrono::seconds(30));
            workspace.reset();
        }
        server.reset();
        main_.stop();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    asio::any_io_executor mainExecutor() { return main_.executor(); }

    test::NerimTestServer& startServer(test::NerimTestServerConfig config = {}) {
        if (config.support.maximumVersion == 0) {
            config.support = test::NerimTestServer::fullSupport();
        }
        if (config.authorizedKeys.empty()) {
            config.authorizedKeys = {identity.authorizedKey()};
        }
        config.authorizedKeys.push_back(probeIdentity.authorizedKey());
        server = std::make_unique<test::NerimTestServer>(std::move(config));
        return *server;
    }

    // A workspace for the server's host; the server's certificate is trusted unless told.
    NerimHostWorkspace& makeWorkspace(bool trusted = true,
                                      NerimHostWorkspace::Generations start = {},
                                      NerimHostProtocol protocol = NerimHostProtocol::nerim) {
        if (trusted) {
            trustServer();
        }
        NerimHostProfile host;
        host.id = UUID::random();
        host.name = "Lab";
        host.host = "127.0.0.1";
        host.port = hostPort != 0 ? hostPort : server ? server->port() : 1;
        host.username = hostUsername;
        host.keyID = keyID;
        host.connectionProtocol = protocol;
        NerimHostWorkspaceServices services;
        services.mainExecutor = workspaceExecutor ? *workspaceExecutor : mainExecutor();
        services.clientEnvironment = {core.executor(), workspaceClock ? workspaceClock : &clock,
                                      recoveryStore};
        services.keychain = keychain;
        services.blockingPool = blockingPool;
        services.knownHosts = knownHosts;
        services.localization = localization;
        services.makePortForwarding =
            [this](UUID id) -> std::shared_ptr<NerimPortForwardingControl> {
            if (makeForwarding) {
                return makeForwarding(id);
            }
            return forwarding;
        };
        services.remoteTextCache =
            textCache ? textCache : std::shared_ptr<NerimRemoteTextScope>(textScope);
        services.sshConnector = sshConnector;
        services.fileAccess = fileAccess;
        services.projectStore = projectStore;
        services.remoteProjectSaveInterval = projectSaveInterval;
        services.identityUnlocked = [this](UUID, std::string key) {
            unlockedKeys.push_back(std::move(key));
        };
        workspace = NerimHostWorkspace::make(host, std::move(services), start);
        return *workspace;
    }

    // Records the server's certificate in known_hosts, as an earlier confirmation would: one
    // connection of a client that accepts a new host.
    void trustServer() {
        runSync(core.executor(), [this]() -> asio::awaitable<void> {
            NerimConnectionProfile profile{"127.0.0.1", hostPort != 0 ? hostPort : server->port(),
                                           "tester", NerimHostTrustPolicy::acceptNew};
            NerimClientEnvironment environment{core.executor(), &core.continuousClock(), nullptr};
            auto client = co_await NerimClient::connect(
                profile, probeIdentity, knownHosts, NerimTransportBackends::current,
                NerimTerminalDatagramPolicy::automatic, DatagramExperiment::off, environment);
            co_await client->disconnect();
        });
    }

    // Runs body() on the main thread and waits for it.
    template <class F>
    auto onMain(F body) {
        return main_.run(std::move(body), std::chrono::seconds(30));
    }
    // Reads something on the main thread.
    template <class F>
    auto read(F reader) {
        return main_.read(std::move(reader));
    }
    // Starts body() on the main thread without waiting.
    template <class F>
    void start(F body) {
        main_.spawn(std::move(body));
    }

    // The device's input-recovery vault on the private Secret Service, for the workspace's
    // client (call before makeWorkspace).
    void useRecoveryStore() {
        const std::string group = "app.nerim-shell.test." + NerimRequestEnvelope::makeRequestID();
        recoveryStore = NerimInputRecoveryStore::onSecretService(
            std::make_shared<SecretServiceStore>(group), folder_ / "recovery-lock");
    }

    void connectWorkspace() {
        onMain([this] { return workspace->ensureConnected(); });
        ASSERT_EQ(read([this] { return workspace->status(); }),
                  NerimWorkspaceStatus(NerimWorkspaceConnected{}));
    }

    // A new terminal through the workspace (spawned, attached with the input, selected), with
    // a recording terminal as its bridge.
    std::shared_ptr<NerimShellSession> createTerminal() {
        const auto before = read([this] { return workspace->sessions().size(); });
        onMain([this] { return workspace->createTerminal(); });
        return read([this, before]() -> std::shared_ptr<NerimShellSession> {
            if (workspace->sessions().size() != before + 1) {
                return nullptr;
            }
            return workspace->sessions().back();
        });
    }
    std::shared_ptr<RecordingTerminal>
    giveBridge(const std::shared_ptr<NerimShellSession>& session) {
        auto bridge = std::make_shared<RecordingTerminal>();
        read([&] { session->setBridgeStorage(bridge); });
        return bridge;
    }

    NerimWorkspaceStatus status() {
        return read([this] { return workspace->status(); });
    }
    std::string sessionStatus(const std::shared_ptr<NerimShellSession>& session) {
        return read([&] { return session->status(); });
    }
    bool eventuallyStatus(const NerimWorkspaceStatus& wanted,
                          std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        return eventually([&] { return status() == wanted; }, timeout);
    }

    template <class P>
    bool eventually(P predicate, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!predicate()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    std::size_t requestsOf(v1::Request::CommandCase command) const {
        std::size_t count = 0;
        for (const auto& frame : server->receivedFrames()) {
            if (frame.message.has_request() && frame.message.request().command_case() == command) {
                ++count;
            }
        }
        return count;
    }

    CoreContext core{ThreadCount{2}};
    FakeContinuousClock clock;
    std::shared_ptr<HeldPresenceGate> gate = std::make_shared<HeldPresenceGate>();
    NerimIdentity identity = NerimIdentity::generate(NerimKeyAlgorithm::ed25519);
    // Records the server's certificate before the workspace connects.
    NerimIdentity probeIdentity = NerimIdentity::generate(NerimKeyAlgorithm::ed25519);
    UUID keyID = UUID::random();
    std::shared_ptr<NerimKeychain> keychain;
    std::shared_ptr<BlockingPool> blockingPool = std::make_shared<BlockingPool>(ThreadCount{2});
    std::filesystem::path knownHostsFile;
    std::shared_ptr<NerimKnownHosts> knownHosts;
    std::unique_ptr<UserDefaults> defaults;
    std::shared_ptr<NerimLocalization> localization;
    std::shared_ptr<RecordingPortForwarding> forwarding =
        std::make_shared<RecordingPortForwarding>();
    // Makes the workspace's forwarding model in place of the recording one (main thread).
    std::function<std::shared_ptr<NerimPortForwardingControl>(UUID)> makeForwarding;
    std::shared_ptr<RecordingTextScope> textScope = std::make_shared<RecordingTextScope>();
    // The workspace's text cache in place of the recording scope, when set.
    std::shared_ptr<NerimRemoteTextScope> textCache;
    NerimSSHConnector sshConnector;
    // The file operations' makers: set by the fixtures of the file tests, which link them.
    NerimRemoteFileAccessMakers fileAccess;
    // The workspace's remote projects in the user defaults (none: kept for the run only).
    std::shared_ptr<NerimRemoteProjectStore> projectStore;
    std::chrono::milliseconds projectSaveInterval{500};
    std::vector<std::string> unlockedKeys; // main thread
    std::unique_ptr<test::NerimTestServer> server;
    std::shared_ptr<NerimHostWorkspace> workspace;
    std::shared_ptr<NerimInputRecoveryStore> recoveryStore;
    const ContinuousClock* workspaceClock = nullptr; // the fake clock when unset
    // The workspace's main executor in place of the fixture's main thread (set before
    // makeWorkspace; onMain, read and start then do not reach it).
    std::optional<asio::any_io_executor> workspaceExecutor;
    std::uint16_t hostPort = 0; // the test server's when unset
    std::string hostUsername = "tester";

private:
    std::filesystem::path folder_;
    TestMainThread main_;
};

} // namespace nerim::testing
