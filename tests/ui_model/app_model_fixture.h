#pragma once

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <core/identity/secret_service_store.h>
#include <core/platform/fake_clock.h>
#include <support/private_keyring.h>
#include <support/scratch_folder.h>
#include <ui/model/nerim_app_model.h>

#include "../core/platform/test_main_thread.h"
#include "workspace_fixture.h"

namespace nerim::testing {

// The defaults keys the model keeps its state under, as the stored defaults name them.
inline const std::string hostsKey(NerimAppModel::hostsKey);
inline const std::string snapshotKey(NerimAppModel::hostSyncStateKey);
inline const std::string legacyKey(NerimAppModel::legacyHostCloudStateKey);
inline const std::string keysKey(NerimAppModel::keysKey);
inline const std::string flagKey(NerimAppModel::keyMetadataInitializedKey);

// Forwards to the real Secret Service store. It counts the calls made on the model's main
// thread (there must be none) and can hold the next add until the test lets it go.
class ThreadCheckingStore final : public SecretItemStore {
public:
    explicit ThreadCheckingStore(std::shared_ptr<SecretItemStore> real) : real_(std::move(real)) {}

    void setMainThread(std::thread::id id) {
        std::lock_guard lock(mutex_);
        mainThread_ = id;
    }
    std::size_t callsOnMainThread() const { return onMain_.load(); }
    std::vector<std::string> addedAccounts() const {
        std::lock_guard lock(mutex_);
        return added_;
    }

    enum class Call { add, all };

    // The next call of that kind waits until release().
    void holdNext(Call call) {
        std::lock_guard lock(mutex_);
        holdNext_ = call;
    }
    bool waitUntilHeld() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return holding_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        holding_ = false;
        changed_.notify_all();
    }

    void add(const std::string& s, const std::string& a, const std::string& l, const SecretBytes& d,
             Synchronizable y) override {
        check();
        holdIf(Call::add);
        real_->add(s, a, l, d, y);
        std::lock_guard lock(mutex_);
        if (s == NerimKeychain::privateKeyService) {
            added_.push_back(a);
        }
    }
    void put(const std::string& s, const std::string& a, const std::string& l, const SecretBytes& d,
             Synchronizable y) override {
        check();
        real_->put(s, a, l, d, y);
    }
    std::optional<SecretBytes> find(const std::string& s, const std::string& a) override {
        check();
        return real_->find(s, a);
    }
    bool contains(const std::string& s, const std::string& a) override {
        check();
        return real_->contains(s, a);
    }
    std::vector<Item> all(const std::string& s) override {
        check();
        holdIf(Call::all);
        return real_->all(s);
    }
    bool remove(const std::string& s, const std::string& a) override {
        check();
        return real_->remove(s, a);
    }

private:
    void holdIf(Call call) {
        std::unique_lock lock(mutex_);
        if (holdNext_ == call) {
            holdNext_.reset();
            holding_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !holding_; });
        }
    }

    void check() {
        std::lock_guard lock(mutex_);
        if (std::this_thread::get_id() == mainThread_) {
            onMain_.fetch_add(1);
        }
    }

    std::shared_ptr<SecretItemStore> real_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::thread::id mainThread_;
    std::optional<Call> holdNext_;
    bool holding_ = false;
    std::vector<std::string> added_;
    std::atomic<std::size_t> onMain_{0};
};

// Captures log records of one category.
class CapturingLogSink final : public LogSink {
public:
    void write(LogLevel, std::string_view, std::string_view category,
               std::string_view message) override {
        std::lock_guard lock(mutex_);
        records_.emplace_back(std::string(category) + ": " + std::string(message));
    }
    std::vector<std::string> records() const {
        std::lock_guard lock(mutex_);
        return records_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> records_;
};

// The application model on its own main thread over a user-defaults file in a private config
// folder and the real Secret Service (a private access group per test). The seeded values are
// written to the file before the model reads it; `stored` reads the file back after the
// model's queued writes have landed.
class AppModelFixture : public ::testing::Test {
    // Declared first so that it is destroyed last: a blocking-pool job that ends after the test
    // (a defaults write a disconnect queued) still holds an executor of this context.
    TestMainThread main_;

public:
    asio::any_io_executor mainExecutor() { return main_.executor(); }

    template <class F>
    auto onMain(F body) {
        return main_.run(std::move(body), std::chrono::seconds(60));
    }
    template <class F>
    auto read(F reader) {
        return main_.read(std::move(reader));
    }
    template <class F>
    void start(F body) {
        main_.spawn(std::move(body));
    }
    template <class P>
    static bool eventually(P predicate,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!predicate()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    static void SetUpTestSuite() { test::usePrivateKeyring(); }

    void SetUp() override {
        defaultsFile = scratch / "config/nerim-shell/defaults.json";
        seed("nerim.app-language.v1", "zh-Hans");
        main_.start();
        const auto mainID = read([] { return std::this_thread::get_id(); });
        store->setMainThread(mainID);
        keychain = std::make_shared<NerimKeychain>(store, gate, pool);
    }

    void TearDown() override {
        if (model) {
            onMain([this] { return model->flush(); });
            for (const auto& entry : read([this] { return model->workspaces(); })) {
                onMain([workspace = entry.second] { return workspace->disconnect(); });
            }
            read([this] { model.reset(); });
        }
        // A pass started after a local change sleeps on the fake clock; woken, it finds the
        // model gone and ends, so that the main thread's context can run out.
        clock->advance(std::chrono::hours(1));
        EXPECT_EQ(store->callsOnMainThread(), 0u) << "a Secret Service call ran on the main thread";
        server.reset();
        main_.stop();
    }

    // Writes a value into the defaults file before the model reads it.
    void seed(const std::string& key, nlohmann::json value) {
        UserDefaults(defaultsFile).setValue(key, std::move(value));
    }

    NerimAppModel& makeModel() {
        auto defaults = std::make_shared<UserDefaults>(defaultsFile);
        localization = std::make_shared<NerimLocalization>(*defaults);
        defaults_ = defaults;
        NerimAppModelServices services;
        services.mainExecutor = mainExecutor();
        services.coreExecutor = core.executor();
        services.defaults = defaults;
        services.blockingPool = pool;
        services.keychain = keychain;
        services.hostSyncStore = hostSyncStore;
        services.continuousClock = clock;
        services.knownHosts = knownHosts;
        services.localization = localization;
        services.logSink = logs;
        services.workspaceServices = [this](const NerimHostProfile&) {
            NerimHostWorkspaceServices workspace;
            workspace.clientEnvironment = {core.executor(), &core.continuousClock(), nullptr};
            workspace.localization = localization;
            workspace.makePortForwarding = [](UUID) {
                return std::make_shared<RecordingPortForwarding>();
            };
            workspace.remoteTextCache = std::make_shared<RecordingTextScope>();
            return workspace;
        };
        services.removeHostFiles = [removed = removedHostFiles](const UUID& id) {
            std::lock_guard lock(removed->mutex);
            removed->ids.push_back(id);
        };
        model = read([&] { return NerimAppModel::make(std::move(services)); });
        return *model;
    }

    // Waits for the model's queued work, then reads the key from the file as written.
    std::optional<nlohmann::json> stored(const std::string& key) {
        onMain([this] { return model->flush(); });
        return UserDefaults(defaultsFile).value(key);
    }

    static NerimHostProfile host(std::string name, UUID keyID = UUID::random()) {
        NerimHostProfile profile;
        profile.id = UUID::random();
        profile.name = std::move(name);
        profile.host = "127.0.0.1";
        profile.port = 1;
        profile.username = "tester";
        profile.keyID = keyID;
        return profile;
    }

    std::vector<std::string> hostNames() {
        return read([this] {
            std::vector<std::string> names;
            for (const auto& profile : model->hosts()) {
                names.push_back(profile.name);
            }
            return names;
        });
    }

    // A private key file made by ssh-keygen with the given options.
    std::vector<std::uint8_t> keyFile(const std::vector<std::string>& options) {
        const auto path = test::sshKeygen(scratch, "key-" + std::to_string(++keyFiles_), options);
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    test::ScratchFolder scratch{"nerim-app-model"};
    std::filesystem::path defaultsFile;
    CoreContext core{ThreadCount{2}};
    std::shared_ptr<BlockingPool> pool = std::make_shared<BlockingPool>(ThreadCount{2});
    std::shared_ptr<ThreadCheckingStore> store = std::make_shared<ThreadCheckingStore>(
        std::make_shared<SecretServiceStore>("nerim-app-test-" + UUID::random().lowercaseString()));
    std::shared_ptr<HeldPresenceGate> gate = std::make_shared<HeldPresenceGate>();
    std::shared_ptr<NerimKeychain> keychain;
    // None unless a test gives one: the model then never synchronizes.
    std::shared_ptr<NerimHostSyncStoring> hostSyncStore;
    std::shared_ptr<FakeContinuousClock> clock = std::make_shared<FakeContinuousClock>();
    std::shared_ptr<NerimKnownHosts> knownHosts =
        std::make_shared<NerimKnownHosts>(core.executor(), scratch / "known_hosts");
    std::shared_ptr<NerimLocalization> localization;
    std::shared_ptr<CapturingLogSink> logs = std::make_shared<CapturingLogSink>();
    std::unique_ptr<test::NerimTestServer> server;
    // The hosts whose files the model removed (on the blocking pool).
    struct RemovedHostFiles {
        std::mutex mutex;
        std::vector<UUID> ids;
    };
    std::shared_ptr<RemovedHostFiles> removedHostFiles = std::make_shared<RemovedHostFiles>();
    std::shared_ptr<NerimAppModel> model;

private:
    std::shared_ptr<UserDefaults> defaults_;
    int keyFiles_ = 0;
};

} // namespace nerim::testing
