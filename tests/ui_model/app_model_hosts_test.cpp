/*
 * Tests for how the application model keeps its host list, the selection, the workspaces and the
 * stored copies in step. A test seeds the defaults file, makes the model, changes hosts on the
 * main thread, and then compares the model's state with what was written. Tests that need a live
 * connection use a loopback server and watch its count of closed connections to see an old
 * workspace go. Where a save has to wait for a disconnect, a second operation is queued into that
 * wait to check the outcome.
 */
#include <algorithm>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <core/hosts/nerim_host_sync_entry.h>
#include <support/case_names.h>

#include "app_model_fixture.h"
#include "host_sync_fixture.h"

namespace nerim::testing {
namespace {

using nerim::test::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it by ADL

using nlohmann::json;

// The model with a Nerim test server over QUIC on loopback, its certificate trusted, and the
// key of its hosts in the private keyring.
class AppModelHosts : public AppModelFixture {
protected:
    // The first call starts the server, trusts it and imports the key, in that order, as
    // trustServer() needs the server's port. Later calls reuse all of it: they return a profile
    // with its own id but the same port and key.
    NerimHostProfile serverHost(const std::string& name) {
        if (!server) {
            test::NerimTestServerConfig config;
            config.support = test::NerimTestServer::fullSupport();
            config.authorizedKeys = {identity.authorizedKey(), probe.authorizedKey()};
            server = std::make_unique<test::NerimTestServer>(std::move(config));
            trustServer();
            auto file = identity.openSSHPrivateKey();
            std::vector<std::uint8_t> bytes(file.begin(), file.end());
            runSync(core.executor(), [this, bytes]() -> asio::awaitable<void> {
                co_await keychain->importKey(bytes, "Server key", keyID);
            });
        }
        auto profile = host(name, keyID);
        profile.port = server->port();
        return profile;
    }

    // Connects once with acceptNew through the knownHosts object that the model is given later, so
    // the model's own connects meet a known certificate. It signs in with the probe key, because
    // the hosts' key is not in the keyring yet.
    void trustServer() {
        runSync(core.executor(), [this]() -> asio::awaitable<void> {
            NerimConnectionProfile profile{"127.0.0.1", server->port(), "tester",
                                           NerimHostTrustPolicy::acceptNew};
            NerimClientEnvironment environment{core.executor(), &core.continuousClock(), nullptr};
            auto client = co_await NerimClient::connect(
                profile, probe, knownHosts, NerimTransportBackends::current,
                NerimTerminalDatagramPolicy::automatic, DatagramExperiment::off, environment);
            co_await client->disconnect();
        });
    }

    // Connects the selected workspace and returns it.
    std::shared_ptr<NerimHostWorkspace> connectSelected() {
        auto workspace = read([this] { return model->selectedWorkspace(); });
        EXPECT_TRUE(workspace);
        onMain([workspace] { return workspace->ensureConnected(); });
        EXPECT_TRUE(read([workspace] {
            return std::holds_alternative<NerimWorkspaceConnected>(workspace->status());
        }));
        return workspace;
    }

    // Compare this with a count taken earlier and never with zero: the connection made by
    // trustServer() may already have left a close code here.
    std::size_t serverCloses() const { return server->quicRecord().close_codes.size(); }

    NerimIdentity identity = NerimIdentity::generate(NerimKeyAlgorithm::ed25519);
    NerimIdentity probe = NerimIdentity::generate(NerimKeyAlgorithm::ed25519);
    // Ties the profiles from serverHost() to the imported key; the key's metadata is looked up
    // under the same id.
    UUID keyID = UUID::random();
};

TEST_F(AppModelHosts, SavingANewHostThatSortsFirstSelectsItWithAWorkspace) {
    seed(hostsKey, json(std::vector{host("Beta"), host("Gamma")}));
    // A legacy value that is no snapshot must not stop the model from starting, and it has to be
    // gone from the file after the save.
    seed(legacyKey, "no snapshot");
    makeModel();
    const auto added = host("alpha");
    onMain([&] { return model->saveHost(added); });

    // The order ignores letter case. By byte value "alpha" (a is 97) would come after "Beta" (B is
    // 66) and stand last.
    EXPECT_EQ(hostNames(), (std::vector<std::string>{"alpha", "Beta", "Gamma"}));
    EXPECT_EQ(read([this] { return model->selectedHostID(); }), added.id);
    const auto workspace = read([this] { return model->selectedWorkspace(); });
    ASSERT_TRUE(workspace);
    EXPECT_EQ(workspace->host(), added);
    // The selection and the workspace map must share one object, or the two would show different
    // states for the same host.
    EXPECT_EQ(read([&] { return model->workspaces().at(added.id); }), workspace);

    EXPECT_EQ(stored(hostsKey), json(read([this] { return model->hosts(); })));
    const auto snapshot = decodeHostSyncSnapshot(stored(snapshotKey).value_or(json()));
    ASSERT_TRUE(snapshot);
    // One host was saved, yet three entries are expected: the two seeded hosts get sync entries as
    // well.
    ASSERT_EQ(snapshot->entries.size(), 3u);
    const auto entry = std::find_if(snapshot->entries.begin(), snapshot->entries.end(),
                                    [&](const auto& e) { return e.profile.id == added.id; });
    ASSERT_NE(entry, snapshot->entries.end());
    EXPECT_EQ(entry->profile, added);
    EXPECT_FALSE(entry->isDeleted);
    EXPECT_FALSE(stored(legacyKey));
}

TEST_F(AppModelHosts, NamesEqualButForCaseKeepTheirOrder) {
    const auto lower = host("alpha");
    seed(hostsKey, json(std::vector{lower, host("Beta")}));
    makeModel();
    const auto upper = host("Alpha");
    onMain([&] { return model->saveHost(upper); });
    const auto hosts = read([this] { return model->hosts(); });
    ASSERT_EQ(hosts.size(), 3u);
    // By byte value "Alpha" would come before "alpha". The names count as equal, so the host that
    // was there first stays first; the ids tell the two apart.
    EXPECT_EQ(hosts[0].id, lower.id);
    EXPECT_EQ(hosts[1].id, upper.id);

    // Editing the first into another letter case keeps the two where they stood.
    auto edited = lower;
    edited.name = "ALPHA";
    onMain([&] { return model->saveHost(edited); });
    EXPECT_EQ(hostNames(), (std::vector<std::string>{"ALPHA", "Alpha", "Beta"}));
}

TEST_F(AppModelHosts, EditingAConnectedHostDisconnectsItAndShowsANewWorkspace) {
    const auto lab = serverHost("Lab");
    seed(hostsKey, json(std::vector{lab}));
    makeModel();
    const auto old = connectSelected();
    // The unlock was recorded with the identity's public key; the keyring's name stays.
    onMain([this] { return model->flush(); });
    const auto record = read([this] { return model->keyMetadata().at(keyID); });
    EXPECT_EQ(record.publicKey, identity.authorizedKey());
    EXPECT_EQ(record.name, "Server key");
    // Taken once the workspace is connected, so that a later rise can only come from a connection
    // closed after this point.
    const auto closes = serverCloses();

    auto edited = lab;
    edited.name = "Lab renamed";
    onMain([&] { return model->saveHost(edited); });

    // The server records the close in its own time, so the count is polled even though the save
    // has finished.
    EXPECT_TRUE(eventually([&] { return serverCloses() > closes; }));
    const auto now = read([this] { return model->selectedWorkspace(); });
    ASSERT_TRUE(now);
    // An edit replaces the workspace object instead of changing it in place. The new one starts
    // disconnected, so saving does not reconnect the host.
    EXPECT_NE(now, old);
    EXPECT_EQ(now->host().name, "Lab renamed");
    EXPECT_TRUE(
        read([now] { return std::holds_alternative<NerimWorkspaceDisconnected>(now->status()); }));
    EXPECT_TRUE(read([this] { return model->retiringWorkspaceIDs().empty(); }));
    EXPECT_EQ(hostNames(), std::vector<std::string>{"Lab renamed"});
}

TEST_F(AppModelHosts, SelectingARetiringHostShowsNoWorkspaceUntilTheSavePublishesIt) {
    const auto lab = serverHost("Lab");
    seed(hostsKey, json(std::vector{lab}));
    makeModel();
    connectSelected();
    auto edited = lab;
    edited.name = "Edited";
    // The save waits for the disconnect; meanwhile the host is selected again.
    std::promise<bool> sawNone;
    read([&] {
        // The save is started and the selection posted from one main-thread task, so that the
        // selection lands while the save still waits for the disconnect. With two separate calls
        // from the test thread, the save could be over before the selection ran.
        start([this, edited]() { return model->saveHost(edited); });
        asio::post(mainExecutor(), [&] {
            model->selectHost(lab.id);
            sawNone.set_value(model->selectedWorkspace() == nullptr &&
                              model->retiringWorkspaceIDs().contains(lab.id));
        });
    });
    // Blocks until the posted selection has run, which uses lab and sawNone by reference.
    EXPECT_TRUE(sawNone.get_future().get());
    EXPECT_TRUE(
        eventually([&] { return read([this] { return model->selectedWorkspace() != nullptr; }); }));
    EXPECT_EQ(read([this] { return model->selectedWorkspace()->host().name; }), "Edited");
}

TEST_F(AppModelHosts, AnEditFindsItsHostAgainAfterTheWait) {
    const auto alpha = serverHost("Alpha");
    const auto lab = serverHost("Lab");
    seed(hostsKey, json(std::vector{alpha, lab}));
    makeModel();
    // Lab has to be the connected host: only then does its edit wait for a disconnect and leave
    // room for the deletion.
    read([&] { model->selectHost(lab.id); });
    connectSelected();
    auto edited = lab;
    edited.name = "Lab edited";
    // While the edit waits for the disconnect, the host before it is deleted: the position
    // found before the wait no longer holds the edited host.
    read([&] {
        // Lab is at position 1 when the edit begins. Deleting position 0 moves it to 0 and leaves
        // a list of one, so a position kept across the wait would point past the end. The host has
        // to be looked up by id again.
        start([this, edited]() { return model->saveHost(edited); });
        asio::post(mainExecutor(), [this] { model->deleteHosts({0}); });
    });
    EXPECT_TRUE(eventually([&] { return hostNames() == std::vector<std::string>{"Lab edited"}; }))
        << ::testing::PrintToString(hostNames());
    EXPECT_EQ(read([this] { return model->selectedHostID(); }), lab.id);
    EXPECT_EQ(stored(hostsKey), json::array({edited}));
}

TEST_F(AppModelHosts, AHostThatCannotBeEncodedWritesNothing) {
    const auto kept = host("Kept");
    seed(hostsKey, json(std::vector{kept}));
    makeModel();
    const auto snapshotBefore = stored(snapshotKey);
    // The byte ff occurs in no UTF-8 text, and nlohmann::json throws when asked to write such a
    // string.
    onMain([&] { return model->saveHost(host("bad \xff name")); });
    // The host is still added in memory, so the model shows two hosts while the file keeps the one
    // it had.
    EXPECT_EQ(read([this] { return model->hosts().size(); }), 2u);
    EXPECT_EQ(stored(hostsKey), json::array({kept}));
    EXPECT_EQ(stored(snapshotKey), snapshotBefore);
    const auto logged = logs->records();
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const std::string& line) {
        return line.find("not written under nerim.hosts.v1") != std::string::npos;
    }));
}

// One deletion and its outcome. Both selected and deleted hold positions in hosts, counted before
// the deletion; an empty selectedAfter means that no host is left to select.
struct DeleteCase {
    std::string name;
    std::vector<std::string> hosts; // stored, already in order
    std::size_t selected;
    std::set<std::size_t> deleted;
    std::optional<std::string> selectedAfter;
};

class AppModelDelete : public AppModelFixture, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(AppModelDelete, LeavesTombstonesAndRepairsTheSelection) {
    const auto& c = GetParam();
    std::vector<NerimHostProfile> hosts;
    hosts.reserve(c.hosts.size());
    for (const auto& name : c.hosts) {
        hosts.push_back(host(name));
    }
    seed(hostsKey, json(hosts));
    makeModel();
    read([&] { model->selectHost(hosts[c.selected].id); });
    // Taken before the deletion, so a tombstone's time can be checked against it. Entries made
    // when the model started are older and would not pass.
    const auto before = referenceDateNow();
    const auto previousEntries = read([this] { return model->hostSyncEntries(); });
    read([&] { model->deleteHosts(c.deleted); });

    const auto selected = read([this] { return model->selectedHostID(); });
    const auto workspace = read([this] { return model->selectedWorkspace(); });
    if (c.selectedAfter) {
        ASSERT_TRUE(selected);
        const auto expected = std::find_if(
            hosts.begin(), hosts.end(), [&](const auto& h) { return h.name == *c.selectedAfter; });
        EXPECT_EQ(*selected, expected->id);
        ASSERT_TRUE(workspace);
        EXPECT_EQ(workspace->host().name, *c.selectedAfter);
    } else {
        EXPECT_FALSE(selected);
        EXPECT_FALSE(workspace);
    }
    const auto snapshot = decodeHostSyncSnapshot(stored(snapshotKey).value_or(json()));
    ASSERT_TRUE(snapshot);
    // Deleting marks an entry and keeps it, so the snapshot still has one entry for each original
    // host.
    EXPECT_EQ(snapshot->entries.size(), hosts.size());
    for (const auto& entry : snapshot->entries) {
        // Finds the entry's host by comparing whole profiles, so a tombstone must keep its profile
        // unchanged. An entry that matches no host gives hosts.size(), which the next check
        // rejects.
        const auto position = static_cast<std::size_t>(
            std::find(hosts.begin(), hosts.end(), entry.profile) - hosts.begin());
        ASSERT_LT(position, hosts.size());
        const bool deleted = c.deleted.contains(position);
        EXPECT_EQ(entry.isDeleted, deleted) << entry.profile.name;
        if (deleted) {
            EXPECT_GE(entry.modifiedAt, before);
            // A deletion is a change of its own and needs a new mutation id; keeping the old one
            // would make it look like the entry from before.
            EXPECT_NE(entry.mutationID, previousEntries.at(entry.profile.id).mutationID);
            EXPECT_FALSE(read([&] { return model->workspaces().contains(entry.profile.id); }));
        }
    }
    EXPECT_EQ(stored(hostsKey), json(read([this] { return model->hosts(); })));
}

// When the selected host goes, the first remaining one is selected, not its neighbour: deleting B
// from A, B, C selects A, not C. If the selected host stays, so does the selection, even when its
// position moves, as C does from 2 to 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppModelDelete,
    ::testing::Values(
        DeleteCase{"SelectedHostSelectsTheFirstRemaining", {"A", "B", "C"}, 1, {1}, "A"},
        DeleteCase{"FirstSelectedHostSelectsTheNext", {"A", "B", "C"}, 0, {0}, "B"},
        DeleteCase{"LastHostLeavesNothingSelected", {"A"}, 0, {0}, std::nullopt},
        DeleteCase{"AnotherHostLeavesTheSelection", {"A", "B", "C"}, 2, {0, 1}, "C"}),
    [](const auto& info) { return info.param.name; });

TEST_F(AppModelHosts, DeletingAConnectedHostDisconnectsItsWorkspace) {
    const auto lab = serverHost("Lab");
    seed(hostsKey, json(std::vector{lab, serverHost("Other")}));
    makeModel();
    const auto workspace = connectSelected();
    const auto closes = serverCloses();
    read([&] { model->deleteHosts({0}); });

    // Unlike a save, deleteHosts() is not awaited, so both the close at the server and the
    // workspace's final state have to be polled.
    EXPECT_TRUE(eventually([&] { return serverCloses() > closes; }, std::chrono::seconds(20)));
    EXPECT_TRUE(eventually([&] {
        return read([workspace] {
            return std::holds_alternative<NerimWorkspaceDisconnected>(workspace->status()) &&
                   !workspace->client();
        });
    }));
    EXPECT_EQ(hostNames(), std::vector<std::string>{"Other"});
}

// A deleted host's copies of remote files go with it; the other hosts keep theirs.
TEST_F(AppModelHosts, DeletingAHostRemovesItsFileCaches) {
    const auto lab = host("Lab");
    seed(hostsKey, json(std::vector{lab, host("Other")}));
    makeModel();
    read([&] { model->deleteHosts({0}); });
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(removedHostFiles->mutex);
        return !removedHostFiles->ids.empty();
    }));
    std::lock_guard lock(removedHostFiles->mutex);
    // The whole list is compared, so a removal for Other, or a second one for Lab, would fail
    // here.
    EXPECT_EQ(removedHostFiles->ids, std::vector<UUID>{lab.id});
}

TEST_F(AppModelHosts, TheSelectedHostRenamedInTheKeyringGetsANewWorkspace) {
    // Has to come before makeModel(), which passes the fixture's sync store on to the model.
    const auto recording = useKeyringSyncStore(*this);
    const auto lab = serverHost("Lab");
    seed(hostsKey, json(std::vector{lab}));
    makeModel();
    onMain([this] { return model->synchronizeHosts(); });
    const auto old = connectSelected();
    const auto closes = serverCloses();

    // Another copy of the host list renames it later than this one did.
    auto renamed = read([&] { return model->hostSyncEntries().at(lab.id); });
    renamed.profile.name = "Lab elsewhere";
    // A later time and a new mutation id make this entry win over the model's own. With the old
    // time the rename would not count as the newer change.
    renamed.modifiedAt += 1;
    renamed.mutationID = UUID::random();
    plantKeyringEntry(*store, renamed);
    onMain([this] { return model->synchronizeHosts(); });

    EXPECT_TRUE(eventually([&] { return serverCloses() > closes; }));
    EXPECT_TRUE(
        read([old] { return std::holds_alternative<NerimWorkspaceDisconnected>(old->status()); }));
    const auto now = read([this] { return model->selectedWorkspace(); });
    ASSERT_TRUE(now);
    EXPECT_NE(now, old);
    // Compares the whole profile, so the workspace must be built from the merged entry and not
    // from the one the model started with.
    EXPECT_EQ(now->host(), renamed.profile);
    EXPECT_EQ(read([this] { return model->workspaces().at(*model->selectedHostID()); }), now);
    EXPECT_EQ(hostNames(), std::vector<std::string>{"Lab elsewhere"});
    EXPECT_EQ(recording->calls(), 2);
}

TEST_F(AppModelHosts, ForwardedOperationsNeedALiveWorkspace) {
    const auto a = host("A");
    const auto b = host("B");
    seed(hostsKey, json(std::vector{a, b}));
    makeModel();
    // A has its workspace from the start-up selection; B was never opened.
    EXPECT_TRUE(read([&] { return model->workspaceStatus(a.id).has_value(); }));
    EXPECT_FALSE(read([&] { return model->workspaceStatus(b.id).has_value(); }));
    EXPECT_FALSE(read([&] { return model->isConnected(b.id); }));
    // Both calls must end quietly for a host without a workspace, and must not create one on the
    // way; the check of the map below shows that.
    onMain([&] { return model->disconnectHost(b.id); });
    onMain([&] { return model->cancelConnect(b.id); });
    EXPECT_FALSE(read([&] { return model->workspaces().contains(b.id); }));
    // Selecting an id that no host has selects it and shows nothing.
    const auto unknown = UUID::random();
    read([&] { model->selectHost(unknown); });
    EXPECT_EQ(read([this] { return model->selectedHostID(); }), unknown);
    EXPECT_FALSE(read([this] { return model->selectedWorkspace(); }));
}

TEST_F(AppModelHosts, WorkspaceChangesReachTheModelsObservers) {
    seed(hostsKey, json(std::vector{host("A")}));
    makeModel();
    std::size_t notified = 0;
    // The observer is added and read on the main thread, where the model also runs, so the plain
    // counter needs no lock.
    auto subscription = read([&] { return model->changed().observe([&] { ++notified; }); });
    const auto workspace = read([this] { return model->selectedWorkspace(); });
    // A connect to port 1 fails: the workspace's status changes are forwarded.
    onMain([workspace] { return workspace->ensureConnected(); });
    EXPECT_GT(read([&] { return notified; }), 0u);
    // Ends the subscription while notified still exists. The model lives on until TearDown, and a
    // later change would otherwise call an observer that refers to a dead local.
    read([&] { subscription = {}; });
}

} // namespace
} // namespace nerim::testing
