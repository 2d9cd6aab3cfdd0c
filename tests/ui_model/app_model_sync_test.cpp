/*
 * Tests how the model synchronizes hosts with the keyring, both on request and from its repeating
 * loop. SetUp puts a recording store in place of the sync store, so tests can count passes and see
 * whether they overlap. Time comes from a controlled clock: tests wait until the model sleeps,
 * advance the clock, and wait again. Results are compared in the model's entries, the keyring
 * items and the stored snapshot, which must agree.
 */
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <core/identity/nerim_keychain_error.h>

#include "host_sync_fixture.h"

namespace nerim::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class AppModelSync : public AppModelFixture {
protected:
    // The base fixture is set up first because the recording store is installed into it. Both
    // happen before a test calls makeModel.
    void SetUp() override {
        AppModelFixture::SetUp();
        recording = useKeyringSyncStore(*this);
    }

    // Both conditions are needed: the status may still be ready from an earlier pass while a new
    // one is running.
    bool idle() {
        return read([this] {
            return !model->hostSyncInProgress() &&
                   std::holds_alternative<NerimHostSyncReady>(model->hostSyncStatus());
        });
    }

    // Gives nullopt for any other status, so comparing it with a text also checks the kind of
    // status.
    std::optional<std::string> unavailableText() {
        return read([this]() -> std::optional<std::string> {
            if (const auto* failed =
                    std::get_if<NerimHostSyncUnavailable>(&model->hostSyncStatus())) {
                return failed->message;
            }
            return std::nullopt;
        });
    }

    // The loop as the root view runs it: a task of its own, cancelled at the end.
    void startLoop() {
        loop = Task<void>::spawn(mainExecutor(), [this] { return model->runHostSyncLoop(); });
        // The loop sleeps only after its first pass, so one sleeper means that pass is over. The
        // 20 seconds are a real-time limit, apart from the controlled clock.
        ASSERT_TRUE(clock->waitForSleepers(1, 20s));
    }
    // One 30-second beat: returns once the loop sleeps again.
    void beat() {
        clock->advance(30s);
        ASSERT_TRUE(clock->waitForSleepers(1, 20s));
    }
    // Cancelling only asks the loop to end. Joining waits until it has, so the loop no longer uses
    // the model when the fixture is torn down.
    void stopLoop() {
        loop.cancel();
        onMain([task = loop] { return task.join(); });
    }

    std::shared_ptr<RecordingSyncStore> recording;
    Task<void> loop;
};

TEST_F(AppModelSync, ThreeSavesWithinAQuarterSecondRunAtMostTwoPasses) {
    makeModel();
    std::vector<NerimHostProfile> saved;
    for (const auto* name : {"one", "two", "three"}) {
        saved.push_back(host(name));
        onMain([&] { return model->saveHost(saved.back()); });
    }
    // Each save starts its own delay. Advancing the clock before all three sleep could leave one
    // of them waiting for time that never comes.
    ASSERT_TRUE(clock->waitForSleepers(3));
    EXPECT_EQ(recording->calls(), 0);
    clock->advance(250ms);

    ASSERT_TRUE(eventually([&] { return recording->calls() >= 1 && idle(); }, 20s));
    onMain([this] { return model->flush(); });
    // One pass can serve all three saves. A second is allowed for requests that arrive while the
    // first is running, but a third would mean that requests are not combined.
    EXPECT_LE(recording->calls(), 2);
    // Passes must run one after another, never side by side.
    EXPECT_EQ(recording->mostInFlight(), 1);
    for (const auto& profile : saved) {
        const auto kept = keyringEntry(*store, profile.id);
        ASSERT_TRUE(kept) << profile.name;
        EXPECT_EQ(kept->profile, profile);
        // Compares whole entries, so the modification time and mutation id must match too, not
        // just the profile.
        EXPECT_EQ(kept, read([&] { return model->hostSyncEntries().at(profile.id); }));
    }
    const auto logged = logs->records();
    EXPECT_NE(std::find(logged.begin(), logged.end(),
                        "HostSync: Host configuration written to synchronizable Keychain"),
              logged.end());
}

// Three passes are expected: the first writes both hosts, the second is held while "drop" is
// deleted, and the third writes the tombstone. The held pass works from older data and must not
// bring the host back.
TEST_F(AppModelSync, AHostDeletedWhileTheStoreWorksStaysDeletedAndTheNextPassWritesIt) {
    const auto keep = host("keep");
    const auto drop = host("drop");
    seed(hostsKey, json(std::vector{keep, drop}));
    makeModel();
    onMain([this] { return model->flush(); });
    onMain([this] { return model->synchronizeHosts(); });
    ASSERT_EQ(recording->calls(), 1);
    ASSERT_FALSE(keyringEntry(*store, drop.id)->isDeleted);

    store->holdNext(ThreadCheckingStore::Call::all);
    start([this] { return model->synchronizeHosts(); });
    ASSERT_TRUE(store->waitUntilHeld());
    // The index is looked up and used within one call, so the list cannot change between the two.
    read([this] {
        const auto& hosts = model->hosts();
        const auto at = std::find_if(hosts.begin(), hosts.end(),
                                     [](const NerimHostProfile& h) { return h.name == "drop"; });
        model->deleteHosts({static_cast<std::size_t>(at - hosts.begin())});
    });
    store->release();

    // The clock is never advanced in this test, so the third pass has to follow from the second
    // one and not from the delay after an edit.
    ASSERT_TRUE(eventually([&] { return recording->calls() == 3 && idle(); }, 20s));
    EXPECT_EQ(hostNames(), std::vector<std::string>{"keep"});
    const auto tombstone = keyringEntry(*store, drop.id);
    ASSERT_TRUE(tombstone);
    EXPECT_TRUE(tombstone->isDeleted);
    EXPECT_EQ(tombstone, read([&] { return model->hostSyncEntries().at(drop.id); }));
    const auto snapshot = stored(snapshotKey);
    ASSERT_TRUE(snapshot);
    // The deleted host keeps its entry beside "keep", since dropping it would leave no record of
    // the deletion.
    EXPECT_EQ(decodeHostSyncSnapshot(*snapshot)->entries.size(), 2u);
}

TEST_F(AppModelSync, AHostDeletedElsewhereMovesTheSelectionToTheFirstRemainingHost) {
    const auto alpha = host("Alpha");
    const auto beta = host("Beta");
    seed(hostsKey, json(std::vector{alpha, beta}));
    makeModel();
    onMain([this] { return model->synchronizeHosts(); });
    // The deletion must hit the selected host, otherwise the selection would have no reason to
    // move.
    ASSERT_EQ(read([this] { return model->selectedHostID(); }), alpha.id);
    auto gone = read([&] { return model->hostSyncEntries().at(alpha.id); });
    gone.isDeleted = true;
    // A later time and a new mutation id make this look like a change from elsewhere that is newer
    // than the model's entry, so the merge takes it.
    gone.modifiedAt += 1;
    gone.mutationID = UUID::random();
    plantKeyringEntry(*store, gone);

    onMain([this] { return model->synchronizeHosts(); });
    EXPECT_EQ(hostNames(), std::vector<std::string>{"Beta"});
    EXPECT_EQ(read([this] { return model->selectedHostID(); }), beta.id);
    const auto workspace = read([this] { return model->selectedWorkspace(); });
    ASSERT_TRUE(workspace);
    EXPECT_EQ(workspace->host(), beta);
    // The workspace of the removed host must go as well, not just lose the selection.
    EXPECT_FALSE(read([&] { return model->workspaces().contains(alpha.id); }));
}

TEST_F(AppModelSync, ASnapshotNamingAHostTwiceKeepsTheVersionTheMergeChooses) {
    const auto box = host("box");
    auto renamed = box;
    renamed.name = "box renamed";
    const NerimHostSyncEntry newer{renamed, 20, UUID::random(), false};
    const NerimHostSyncEntry older{box, 10, UUID::random(), false};
    // The newer entry (20) comes before the older one (10), so code that simply kept the last of
    // the two would fail.
    seed(snapshotKey, json(NerimHostSyncSnapshot{{newer, older}}));
    makeModel();
    EXPECT_EQ(read([this] { return model->hostSyncEntries(); }),
              (std::map<UUID, NerimHostSyncEntry>{{box.id, newer}}));
    EXPECT_EQ(hostNames(), std::vector<std::string>{"box renamed"});
    EXPECT_EQ(decodeHostSyncSnapshot(*stored(snapshotKey))->entries, std::vector{newer});
}

TEST_F(AppModelSync, AnEntryOfALaterVersionIsKeptAndNoKeyringItemIsWrittenAgain) {
    const auto alpha = host("alpha");
    const auto beta = host("beta");
    // An hour in the past, so an entry stamped again with the current time would differ from the
    // planted one.
    const auto earlier = referenceDateNow() - 3600;
    const std::vector<NerimHostSyncEntry> readable{{alpha, earlier, UUID::random(), false},
                                                   {beta, earlier + 1, UUID::random(), false}};
    auto later = json(NerimHostSyncEntry{host("later"), earlier, UUID::random(), false});
    // The unknown protocol makes the entry undecodable, and the unknown field below shows whether
    // its JSON is kept whole.
    later["profile"]["connectionProtocol"] = "quic2";
    later["profile"]["futureKey"] = "kept";
    json snapshot = json(NerimHostSyncSnapshot{readable, {}});
    snapshot["entries"].push_back(later);
    seed(snapshotKey, snapshot);
    seed(hostsKey, json::array({json(alpha), json(beta), later["profile"]}));
    // The keyring already holds what the snapshot says, so a pass has no reason to write either
    // item.
    for (const auto& entry : readable) {
        plantKeyringEntry(*store, entry);
    }
    const auto service = std::string(NerimHostKeychainStore::defaultService);
    const auto before = test::keyringItemTimes(service);
    // The Secret Service keeps whole seconds: a write after this shows.
    std::this_thread::sleep_for(1100ms);

    makeModel();
    onMain([this] { return model->synchronizeHosts(); });
    ASSERT_TRUE(idle());
    onMain([this] { return model->flush(); });

    EXPECT_EQ(hostNames(), (std::vector<std::string>{"alpha", "beta"}));
    const auto after = test::keyringItemTimes(service);
    for (const auto& entry : readable) {
        const auto account = entry.profile.id.uppercaseString();
        ASSERT_TRUE(before.contains(account) && after.contains(account)) << entry.profile.name;
        EXPECT_EQ(after.at(account), before.at(account)) << entry.profile.name;
        EXPECT_EQ(keyringEntry(*store, entry.profile.id), entry);
    }
    const auto laterID = later["profile"]["id"].get<std::string>();
    // The undecodable entry stays in the local snapshot and is not copied to the keyring.
    EXPECT_FALSE(after.contains(laterID));
    const auto written = stored(snapshotKey);
    ASSERT_TRUE(written);
    const auto& entries = (*written)["entries"];
    ASSERT_EQ(entries.size(), 3u);
    // Undecodable entries come after the readable ones, with their JSON unchanged.
    EXPECT_EQ(entries[2], later);
    // The ids are not in a known order, so the expected list is sorted the way the snapshot is
    // written.
    auto byID = readable;
    std::sort(byID.begin(), byID.end(),
              [](const auto& a, const auto& b) { return hostSyncID(a) < hostSyncID(b); });
    EXPECT_EQ(decodeHostSyncSnapshot(*written)->entries, byID);
}

// Locking the keyring disturbs the other tests, so this runs in a child process.
TEST_F(AppModelSync, ALockedKeyringShowsUnavailableAndEachBeatTriesAgain) {
    if (!test::inPrivateKeyringProcess()) {
        return;
    }
    seed(hostsKey, json(std::vector{host("Lab")}));
    makeModel();
    onMain([this] { return model->synchronizeHosts(); });
    ASSERT_TRUE(idle());
    test::lockPrivateKeyring();

    startLoop();
    const auto locked =
        std::string(NerimKeychainError::fromStatus(keychain_status::interactionNotAllowed).what());
    EXPECT_EQ(unavailableText(), locked);
    EXPECT_EQ(recording->calls(), 2);
    beat();
    EXPECT_EQ(recording->calls(), 3);
    EXPECT_EQ(hostNames(), std::vector<std::string>{"Lab"});
    const auto logged = logs->records();
    EXPECT_NE(std::find(logged.begin(), logged.end(),
                        "HostSync: Host Keychain synchronization failed: " + locked),
              logged.end());

    test::unlockPrivateKeyring();
    beat();
    EXPECT_EQ(recording->calls(), 4);
    EXPECT_TRUE(idle());
    stopLoop();
}

// Locking the keyring disturbs the other tests, so this runs in a child process.
TEST_F(AppModelSync, ALockedKeyringRaisesOneKeyAlertAcrossBeats) {
    if (!test::inPrivateKeyringProcess()) {
        return;
    }
    // The collection must hold a key item: a search that finds nothing is not refused.
    const auto file = keyFile({"-t", "ed25519"});
    runSync(core.executor(), [&]() -> asio::awaitable<void> {
        co_await keychain->importKey(file, "In keyring", UUID::random());
    });
    seed(hostsKey, json(std::vector{host("Lab")}));
    test::lockPrivateKeyring();
    makeModel();
    onMain([this] { return model->flush(); });
    const auto locked =
        std::string(NerimKeychainError::fromStatus(keychain_status::interactionNotAllowed).what());
    EXPECT_EQ(read([this] { return model->errorMessage(); }), locked);
    // The user dismisses the start-up alert; the keyring stays locked for the loop's first pass
    // and ten beats.
    read([this] { model->clearErrorMessage(); });
    startLoop();
    for (int i = 0; i < 10; ++i) {
        beat();
    }
    onMain([this] { return model->flush(); });
    EXPECT_EQ(read([this] { return model->errorMessage(); }), std::nullopt);
    // The loop's first pass and ten beats make 11, so the silence is not due to passes being
    // skipped.
    EXPECT_EQ(recording->calls(), 11);

    // A key operation the user starts always reports.
    onMain([this] { return model->reloadKeys(); });
    EXPECT_EQ(read([this] { return model->errorMessage(); }), locked);
    read([this] { model->clearErrorMessage(); });

    // A good beat forgets the failure: the next one reports again.
    test::unlockPrivateKeyring();
    beat();
    // Lets the key work started by the beat finish; without it, the check could run before the
    // success is noted.
    onMain([this] { return model->flush(); });
    EXPECT_EQ(read([this] { return model->errorMessage(); }), std::nullopt);
    test::lockPrivateKeyring();
    beat();
    onMain([this] { return model->flush(); });
    EXPECT_EQ(read([this] { return model->errorMessage(); }), locked);
    stopLoop();
}

} // namespace
} // namespace nerim::testing
