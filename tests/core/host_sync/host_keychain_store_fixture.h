/*
 * Sets up a host keychain store over a private Secret Service keyring and checks on which thread
 * its calls run. The store under test goes through CallCheckingItemStore, which counts misplaced
 * calls and logs writes before and after forwarding to the real store. Tests prepare and inspect
 * the same items through a second, unchecked store in the same access group. attempt() tells the
 * checker which strand and thread to look out for, and TearDown() requires that no call ran there.
 */
#pragma once

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <core/hosts/nerim_host_keychain_store.h>
#include <core/hosts/nerim_host_sync_error.h>
#include <core/identity/secret_service_store.h>
#include <core/platform/blocking_pool.h>
#include <core/platform/core_context.h>
#include <core/platform/user_defaults.h>
#include <core/text/nerim_localization.h>
#include <support/private_keyring.h>
#include <support/scratch_folder.h>

#include "../hosts/host_sync_test_values.h"
#include "../platform/run_sync.h"

namespace nerim::testing {

// Forwards to the real Secret Service store and records the writes. A call made on the host
// store's strand or on the awaiting thread is counted: there must be none.
class CallCheckingItemStore final : public SecretItemStore {
public:
    explicit CallCheckingItemStore(std::shared_ptr<SecretItemStore> real)
        : real_(std::move(real)) {}

    // Called before each synchronization, since the awaiting coroutine may run on a different pool
    // thread each time.
    void watch(const Actor* actor, std::thread::id caller) {
        std::lock_guard lock(mutex_);
        actor_ = actor;
        caller_ = caller;
    }
    std::size_t misplacedCalls() const { return misplaced_.load(); }
    std::vector<std::string> writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }

    void add(const std::string& s, const std::string& a, const std::string& l, const SecretBytes& d,
             Synchronizable y) override {
        // Checked before forwarding, so a misplaced call counts even when the real store throws.
        // The write is logged afterwards, so a failed one doesn't appear in writes().
        check();
        real_->add(s, a, l, d, y);
        record("add " + a);
    }
    void put(const std::string& s, const std::string& a, const std::string& l, const SecretBytes& d,
             Synchronizable y) override {
        check();
        real_->put(s, a, l, d, y);
        record("put " + a);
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
        return real_->all(s);
    }
    bool remove(const std::string& s, const std::string& a) override {
        // A removal is checked for its thread but adds no entry to writes().
        check();
        return real_->remove(s, a);
    }

private:
    void check() {
        // The calls arrive on other threads than watch(), so the actor and the thread id are read
        // under the same mutex.
        std::lock_guard lock(mutex_);
        if ((actor_ && actor_->isIsolated()) || std::this_thread::get_id() == caller_) {
            misplaced_.fetch_add(1);
        }
    }
    void record(std::string write) {
        std::lock_guard lock(mutex_);
        writes_.push_back(std::move(write));
    }

    std::shared_ptr<SecretItemStore> real_;
    mutable std::mutex mutex_;
    // Until watch() is called there is no actor, and the default thread id below matches no
    // running thread, so nothing counts as misplaced.
    const Actor* actor_ = nullptr;
    std::thread::id caller_;
    std::vector<std::string> writes_;
    // Atomic, so misplacedCalls() can read it without the mutex.
    std::atomic<std::size_t> misplaced_{0};
};

// What a failed synchronization threw, copied on the thread that caught it.
struct SyncFailure {
    NerimHostSyncError::Kind kind;
    std::int32_t status;
    std::string text;
};

// The host keychain store over the real Secret Service of a private keyring, in an access group
// of its own per test; `planted` reaches the same items behind the store.
class HostKeychainStoreTest : public ::testing::Test {
public:
    // Runs before the first fixture object is built, so the Secret Service stores made by each
    // test already find the private keyring.
    static void SetUpTestSuite() { test::usePrivateKeyring(); }

    void SetUp() override { makeStore(); }

    // May be called again within a test to act as a restart: the defaults file and the access
    // group stay, so stored items survive, while the checker starts with an empty log and a count
    // of zero.
    void makeStore() {
        // The language is written through a temporary object, then read from the file by the one
        // the store uses. Error texts thus don't depend on the machine's language.
        UserDefaults(scratch / "defaults.json").setValue("nerim.app-language.v1", "zh-Hans");
        defaults = std::make_shared<UserDefaults>(scratch / "defaults.json");
        localization = std::make_shared<NerimLocalization>(*defaults);
        items = std::make_shared<CallCheckingItemStore>(
            std::make_shared<SecretServiceStore>(accessGroup));
        store =
            std::make_shared<NerimHostKeychainStore>(core.executor(), items, pool, localization);
    }

    void TearDown() override {
        EXPECT_EQ(items->misplacedCalls(), 0u)
            << "a Secret Service call ran on the store's strand or the awaiting thread";
    }

    // Runs one synchronization from a task on the core context.
    std::vector<NerimHostSyncEntry> synchronize(std::vector<NerimHostSyncEntry> local) {
        // A failure is recorded without ending the test, and the caller gets an empty list. Tests
        // that expect a failure call attempt() instead.
        auto outcome = attempt(std::move(local));
        if (auto* failure = std::get_if<SyncFailure>(&outcome)) {
            ADD_FAILURE() << "synchronize failed: " << failure->text;
            return {};
        }
        return std::get<std::vector<NerimHostSyncEntry>>(outcome);
    }

    std::variant<std::vector<NerimHostSyncEntry>, SyncFailure>
    attempt(std::vector<NerimHostSyncEntry> local) {
        using Outcome = std::variant<std::vector<NerimHostSyncEntry>, SyncFailure>;
        return runSync(core.executor(),
                       [this, local = std::move(local)]() -> asio::awaitable<Outcome> {
                           // Taken inside the coroutine, so the id is that of the core thread that
                           // awaits the store, not of the test thread blocked in runSync.
                           items->watch(store.get(), std::this_thread::get_id());
                           try {
                               co_return co_await store->synchronize(local);
                           } catch (const NerimHostSyncError& error) {
                               // Only this error type becomes a result; any other exception leaves
                               // the coroutine. The fields are copied because the error object
                               // ends with the handler.
                               co_return SyncFailure{error.kind(), error.status(), error.what()};
                           }
                       });
    }

    void plant(const std::string& account, const std::string& data,
               Synchronizable synchronizable = Synchronizable::yes) {
        // Goes through the planted store, so preparing items is neither logged nor checked as a
        // call of the store under test.
        planted->put(std::string(NerimHostKeychainStore::defaultService), account, "Nerim Host",
                     SecretBytes(data.begin(), data.end()), synchronizable);
    }
    void plant(const NerimHostSyncEntry& entry) {
        // The account is the profile id in upper case, the same key that storedEntry() looks up.
        plant(entry.profile.id.uppercaseString(), encodeHostSyncEntry(entry));
    }
    std::vector<SecretItemStore::Item> storedItems() {
        return planted->all(std::string(NerimHostKeychainStore::defaultService));
    }
    // Returns nothing when the item is missing, but throws when the stored data isn't a readable
    // entry.
    std::optional<NerimHostSyncEntry> storedEntry(const UUID& id) {
        const auto data = planted->find(std::string(NerimHostKeychainStore::defaultService),
                                        id.uppercaseString());
        if (!data) {
            return std::nullopt;
        }
        return nlohmann::json::parse(data->begin(), data->end()).get<NerimHostSyncEntry>();
    }

    static NerimHostProfile profile(const std::string& name) { return syncTestProfile(name); }
    static NerimHostSyncEntry entry(const std::string& name, double time, bool deleted = false) {
        // The random id is new on each call, so two entries with equal name and time still differ.
        return {profile(name), time, UUID::random(), deleted};
    }

    test::ScratchFolder scratch{"nerim-host-sync"};
    // The random part keeps one test's items out of another's, although the suite shares a
    // keyring. It must be declared before planted, whose initializer uses it.
    std::string accessGroup = "nerim-host-sync-test-" + UUID::random().lowercaseString();
    CoreContext core{ThreadCount{2}};
    std::shared_ptr<BlockingPool> pool = std::make_shared<BlockingPool>(ThreadCount{2});
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<NerimLocalization> localization;
    std::shared_ptr<CallCheckingItemStore> items;
    std::shared_ptr<SecretServiceStore> planted = std::make_shared<SecretServiceStore>(accessGroup);
    // Declared last and so destroyed first, while the pool and the core context it was given still
    // exist.
    std::shared_ptr<NerimHostKeychainStore> store;
};

} // namespace nerim::testing
