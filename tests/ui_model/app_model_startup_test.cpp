/*
 * Checks what the model makes of its stored state at start-up and what it writes back. Each test
 * seeds JSON, and where needed the keyring, before makeModel, because the model loads hosts and
 * selection as it is built. Hosts can come from the sync snapshot, the legacy snapshot or the
 * plain host list, and the result is rewritten as a host list plus a snapshot. Key records take
 * longer: placeholders for keys that hosts name are there at once, while the keyring's listing
 * arrives later, so tests call flush before they check the final key state.
 */
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <core/hosts/nerim_host_sync_entry.h>
#include <core/identity/nerim_keychain_error.h>
#include <support/case_names.h>
#include <support/private_keyring.h>

#include "app_model_fixture.h"

namespace nerim::testing {
namespace {

using nerim::test::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it by ADL

using nlohmann::json;

using AppModelStartup = AppModelFixture;

// Even with nothing to load, start-up writes empty lists rather than leaving the keys absent. The
// flag is set as well, so a later start makes no placeholder records.
TEST_F(AppModelStartup, FirstStartWritesEmptyStateAndTheFlag) {
    makeModel();
    onMain([this] { return model->flush(); });
    EXPECT_TRUE(read([this] { return model->hosts().empty(); }));
    EXPECT_TRUE(read([this] { return model->keys().empty(); }));
    EXPECT_FALSE(read([this] { return model->selectedHostID().has_value(); }));
    EXPECT_FALSE(read([this] { return model->selectedWorkspace() != nullptr; }));
    EXPECT_FALSE(read([this] { return model->errorMessage().has_value(); }));
    EXPECT_EQ(stored(hostsKey), json::array());
    // The extra parentheses keep the macro from splitting its argument at the comma inside the
    // braces.
    EXPECT_EQ(stored(snapshotKey), (json{{"entries", json::array()}}));
    EXPECT_EQ(stored(keysKey), json::array());
    EXPECT_EQ(stored(flagKey), json(true));
}

// One stored start-up state per case: what is seeded, which host names load, in order, and
// what the written state must hold.
struct StoredHostsCase {
    std::string name;
    // Runs before makeModel, since state seeded later would miss the load.
    std::function<void(AppModelFixture&)> seed;
    std::vector<std::string> expectedNames;
    // Counts the decodable entries of the written snapshot, tombstones included. It can exceed the
    // visible names: one live and one deleted host give one name and two entries.
    std::size_t expectedEntries;
    // Left false, the case also demands that no such log line appears.
    bool logsLeftOut = false;
};

// A free function, because the cases below are built outside any fixture object.
NerimHostProfile profile(const std::string& name) {
    return AppModelFixture::host(name);
}

// The deleted flag applies to all the given profiles. A mix of live and deleted entries is made by
// appending the entries of a second snapshot.
json snapshotOf(const std::vector<NerimHostProfile>& profiles, bool deleted = false) {
    NerimHostSyncSnapshot snapshot;
    for (const auto& host : profiles) {
        snapshot.entries.push_back({host, 700000000.25, UUID::random(), deleted});
    }
    return snapshot;
}

class AppModelStoredHosts : public AppModelFixture,
                            public ::testing::WithParamInterface<StoredHostsCase> {};

TEST_P(AppModelStoredHosts, LoadsAndRewritesTheHostState) {
    const auto& c = GetParam();
    c.seed(*this);
    makeModel();
    EXPECT_EQ(hostNames(), c.expectedNames);

    const auto hosts = read([this] { return model->hosts(); });
    // The written list must equal the model's list in content and order, not just in names.
    EXPECT_EQ(stored(hostsKey), json(hosts));
    const auto snapshot = stored(snapshotKey);
    ASSERT_TRUE(snapshot);
    const auto decoded = decodeHostSyncSnapshot(*snapshot);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->entries.size(), c.expectedEntries);
    // The snapshot is ordered by uppercase id string, unlike the visible list, which the cases
    // expect by name.
    EXPECT_TRUE(std::is_sorted(decoded->entries.begin(), decoded->entries.end(),
                               [](const NerimHostSyncEntry& a, const NerimHostSyncEntry& b) {
                                   return a.profile.id.uppercaseString() <
                                          b.profile.id.uppercaseString();
                               }));
    // The legacy snapshot is gone after any start, whether or not it was the source that got used.
    EXPECT_FALSE(stored(legacyKey));
    const auto logged = logs->records();
    // Both the HostStore prefix and the phrase must be on the same line, so messages from other
    // parts of the model do not count.
    const bool leftOut = std::any_of(logged.begin(), logged.end(), [](const std::string& line) {
        return line.starts_with("HostStore: ") && line.find("left out") != std::string::npos;
    });
    EXPECT_EQ(leftOut, c.logsLeftOut);
    // The first host is selected with its workspace.
    if (!hosts.empty()) {
        // Guarded by the check above, because front() on an empty list is undefined.
        EXPECT_EQ(read([this] { return model->selectedHostID(); }), hosts.front().id);
        EXPECT_TRUE(read([this] { return model->selectedWorkspace() != nullptr; }));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppModelStoredHosts,
    ::testing::Values(
        StoredHostsCase{"HostListOnlyGetsFreshEntriesSorted",
                        [](AppModelFixture& f) {
                            // Seeded out of order and without a snapshot. The model must sort the
                            // names and make three new entries from the list.
                            f.seed(hostsKey, json(std::vector{profile("beta"), profile("Alpha"),
                                                              profile("alpha")}));
                        },
                        {"Alpha", "alpha", "beta"},
                        3},
        StoredHostsCase{
            "UndecodableSnapshotFallsBackToLegacy",
            [](AppModelFixture& f) {
                // Each source holds a different name, so the loaded names tell which source was
                // used.
                f.seed(hostsKey, json(std::vector{profile("Listed")}));
                auto broken = snapshotOf({profile("Broken")});
                // Replaces the array of entries with its first element. The snapshot as a whole
                // then has the wrong shape, which is what sends the load to the legacy data; one
                // bad entry inside an array does not.
                broken["entries"] = broken["entries"][0];
                f.seed(snapshotKey, broken);
                f.seed(legacyKey, snapshotOf({profile("Legacy B"), profile("Legacy A")}));
            },
            {"Legacy A", "Legacy B"},
            2},
        // An entry this version cannot read stays in the snapshot; the others load as stored.
        StoredHostsCase{"AnUnreadableSnapshotEntryIsKeptBesideTheOthers",
                        [](AppModelFixture& f) {
                            f.seed(hostsKey, json(std::vector{profile("Listed")}));
                            auto snapshot = snapshotOf({profile("Kept"), profile("Broken")});
                            // Only the second entry loses a field, so the snapshot itself still
                            // decodes and neither the legacy data nor the host list is consulted.
                            // The expected count of 1 covers readable entries only.
                            snapshot["entries"][1].erase("mutationID");
                            f.seed(snapshotKey, snapshot);
                            f.seed(legacyKey, snapshotOf({profile("Legacy")}));
                        },
                        {"Kept"},
                        1,
                        true},
        StoredHostsCase{"SnapshotOfNoEntriesEmptiesTheList",
                        [](AppModelFixture& f) {
                            f.seed(hostsKey, json(std::vector{profile("Listed")}));
                            // A readable snapshot without entries is still an answer: it outranks
                            // the host list, so "Listed" must not come back.
                            f.seed(snapshotKey, json{{"entries", json::array()}});
                        },
                        {},
                        0},
        StoredHostsCase{"TombstonesStayHidden",
                        [](AppModelFixture& f) {
                            auto snapshot = snapshotOf({profile("Live")});
                            // A deleted entry must stay in the written snapshot, which is why two
                            // entries are expected for one visible host.
                            snapshot["entries"].push_back(
                                snapshotOf({profile("Gone")}, true)["entries"][0]);
                            f.seed(snapshotKey, snapshot);
                        },
                        {"Live"},
                        2},
        // A protocol a later version writes makes its profile undecodable; the others load.
        StoredHostsCase{
            "OneUndecodableProfileIsLeftOutAlone",
            [](AppModelFixture& f) {
                auto hosts = json(std::vector{profile("One"), profile("Two"), profile("Three")});
                // Changes "Two" in the middle, so the hosts on both sides of it must survive.
                hosts[1]["connectionProtocol"] = "mosh";
                f.seed(hostsKey, hosts);
            },
            {"One", "Three"},
            2,
            true},
        StoredHostsCase{"RepeatedIdKeepsTheFirst",
                        [](AppModelFixture& f) {
                            auto first = profile("First");
                            // Copying the profile keeps its id, which makes the two entries clash
                            // under different names.
                            auto second = first;
                            second.name = "Second";
                            f.seed(hostsKey, json(std::vector{first, second}));
                        },
                        {"First"},
                        1,
                        true}),
    [](const auto& info) { return info.param.name; });

// flagSet tells whether an earlier start already made placeholders; if so, none may be made again.
struct PlaceholderCase {
    std::string name;
    bool flagSet;
    std::vector<std::string> expectedKeyNames;
};

class AppModelPlaceholders : public AppModelFixture,
                             public ::testing::WithParamInterface<PlaceholderCase> {};

TEST_P(AppModelPlaceholders, HostsSharingAMissingKeyGetOneRecord) {
    const auto& c = GetParam();
    const auto keyID = UUID::random();
    // Seeded with "Zed" first, yet the record is expected to be named after "Alpha", the first
    // host in sorted order. Three hosts share the id, and one record serves them all.
    seed(hostsKey, json(std::vector{host("Zed", keyID), host("Alpha", keyID), host("Mid", keyID)}));
    if (c.flagSet) {
        seed(flagKey, true);
    }
    makeModel();
    onMain([this] { return model->flush(); });
    std::vector<std::string> names;
    for (const auto& record : read([this] { return model->keys(); })) {
        names.push_back(record.name);
        EXPECT_EQ(record.id, keyID);
        // An empty public key is what distinguishes a placeholder from a record with a known key.
        EXPECT_EQ(record.publicKey, "");
        EXPECT_TRUE(record.biometricProtected);
    }
    EXPECT_EQ(names, c.expectedKeyNames);
    // When the flag was already set this stays an empty array, so the key list must still be
    // written.
    auto expected = json::array();
    if (!c.expectedKeyNames.empty()) {
        expected.push_back(NerimKeyRecord{keyID, c.expectedKeyNames.front(), "", true});
    }
    EXPECT_EQ(stored(keysKey), expected);
    EXPECT_EQ(stored(flagKey), json(true));
}

INSTANTIATE_TEST_SUITE_P(Cases, AppModelPlaceholders,
                         ::testing::Values(PlaceholderCase{"FlagNotSet", false, {"Alpha 的 Key"}},
                                           PlaceholderCase{"FlagAlreadySet", true, {}}),
                         [](const auto& info) { return info.param.name; });

// "Lab" names a key that the keyring holds, while the other two hosts name keys it lacks. That
// gives three records, one real and two placeholders.
TEST_F(AppModelStartup, KeyringRecordReplacesAPlaceholderAndRecordsSortById) {
    const auto keyID = UUID::random();
    const auto file = keyFile({"-t", "ed25519"});
    // The keychain is used on the core executor, before the model exists, so the start-up listing
    // is sure to find the key.
    runSync(core.executor(), [&]() -> asio::awaitable<void> {
        co_await keychain->importKey(file, "From keyring", keyID);
    });
    std::vector<NerimHostProfile> hosts{host("Lab", keyID), host("Other"), host("Third")};
    seed(hostsKey, json(hosts));
    makeModel();
    onMain([this] { return model->flush(); });

    const auto metadata = read([this] { return model->keyMetadata(); });
    ASSERT_EQ(metadata.size(), 3u);
    EXPECT_EQ(metadata.at(keyID).name, "From keyring");
    EXPECT_TRUE(metadata.at(keyID).publicKey.starts_with("ssh-ed25519 "));
    // `keys` by name, the stored list by id string.
    std::vector<std::string> names;
    for (const auto& record : read([this] { return model->keys(); })) {
        names.push_back(record.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"From keyring", "Other 的 Key", "Third 的 Key"}));
    const auto written = stored(keysKey);
    // The checks run left to right, so a missing value is never dereferenced.
    ASSERT_TRUE(written && written->is_array() && written->size() == 3);
    std::vector<std::string> ids;
    for (const auto& record : *written) {
        ids.push_back(record.at("id").get<std::string>());
        const auto decoded = record.get<NerimKeyRecord>();
        // Ties each stored record to the one in memory, so the order check below is made on the
        // right data.
        EXPECT_EQ(decoded, metadata.at(decoded.id));
    }
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
}

TEST_F(AppModelStartup, TheModelIsReadyBeforeTheKeyringAnswers) {
    const auto keyID = UUID::random();
    const auto file = keyFile({"-t", "ed25519"});
    runSync(core.executor(), [&]() -> asio::awaitable<void> {
        co_await keychain->importKey(file, "In keyring", keyID);
    });
    seed(hostsKey, json(std::vector{host("Lab", keyID)}));
    // Must come before makeModel, because the model's start-up begins the listing that is to be
    // held.
    store->holdNext(ThreadCheckingStore::Call::all);
    makeModel();
    // Once this returns, the listing is known to be stuck in the store, so the checks below cannot
    // pass merely because the keyring answered quickly.
    ASSERT_TRUE(store->waitUntilHeld());
    // Hosts, selection and the placeholder are there while the listing is held.
    EXPECT_EQ(hostNames(), std::vector<std::string>{"Lab"});
    EXPECT_TRUE(read([this] { return model->selectedWorkspace() != nullptr; }));
    EXPECT_EQ(read([&] { return model->keyMetadata().at(keyID).name; }), "Lab 的 Key");
    store->release();
    onMain([this] { return model->flush(); });
    // The keyring's own name replaces the one made up for the placeholder.
    EXPECT_EQ(read([&] { return model->keyMetadata().at(keyID).name; }), "In keyring");
}

// Locking the keyring disturbs the other tests, so this runs in a child process.
TEST_F(AppModelStartup, LockedKeyringKeepsStoredStateAndReportsOnce) {
    // False means this process is not the child, and the body is skipped here.
    if (!test::inPrivateKeyringProcess()) {
        return;
    }
    // The collection must hold an item: a search that finds nothing is not refused.
    const auto keyID = UUID::random();
    const auto file = keyFile({"-t", "ed25519"});
    runSync(core.executor(), [&]() -> asio::awaitable<void> {
        co_await keychain->importKey(file, "In keyring", keyID);
    });
    seed(hostsKey, json(std::vector{host("Lab", keyID)}));
    // Uses the id of the key in the keyring but another name. "Stored" surviving to the end shows
    // that the refused listing changed nothing.
    seed(keysKey, json::array({NerimKeyRecord{keyID, "Stored", "ssh-ed25519 AAAA x", true}}));
    seed(flagKey, true);
    // Comes after the import, which needs the keyring unlocked.
    test::lockPrivateKeyring();

    // The start-up reload's listing waits until the counting observer is in place.
    store->holdNext(ThreadCheckingStore::Call::all);
    makeModel();
    // The host list and the selection do not wait for the key store.
    EXPECT_EQ(hostNames(), std::vector<std::string>{"Lab"});
    EXPECT_TRUE(read([this] { return model->selectedWorkspace() != nullptr; }));
    // Counts changes of the message, not notifications: the observer also fires for unrelated
    // changes, and those leave last as it is. From nullopt, a single report gives exactly 1.
    std::size_t messages = 0;
    std::optional<std::string> last;
    auto counting = read([&] {
        return model->changed().observe([&] {
            if (model->errorMessage() != last) {
                last = model->errorMessage();
                ++messages;
            }
        });
    });
    ASSERT_TRUE(store->waitUntilHeld());
    store->release();
    onMain([this] { return model->flush(); });
    // Ends the subscription the same way it was made, through read, before the counters are
    // checked.
    read([&] { counting = {}; });

    EXPECT_EQ(
        read([this] { return model->errorMessage(); }),
        std::string(NerimKeychainError::fromStatus(keychain_status::interactionNotAllowed).what()));
    EXPECT_EQ(messages, 1u);
    const auto keys = read([this] { return model->keys(); });
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys.front().name, "Stored");
    // The record must also stay in storage, since writing an empty list after a refused listing
    // would lose it.
    EXPECT_EQ(stored(keysKey), json::array({keys.front()}));
}

} // namespace
} // namespace nerim::testing
