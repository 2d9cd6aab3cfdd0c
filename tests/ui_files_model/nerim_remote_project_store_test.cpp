/*
 * Runs NerimRemoteProjectStore against a defaults file in a scratch folder, so what is saved and
 * loaded passes through JSON on disk. The fixture offers two ways in, storeRaw for hand-made JSON
 * that bypasses the encoder and save for snapshots built in code, and two ways out, load and
 * onDisk. Together the tests fix how far damage spreads: a malformed snapshot loads as empty and
 * stays on disk, while a malformed project is dropped alone. A save that cannot be encoded leaves
 * the earlier value. The last two tests need no store and check the encoder's exact text and the
 * records' defaults.
 */
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <core/platform/user_defaults.h>
#include <support/scratch_folder.h>
#include <ui/files/model/nerim_remote_project_store.h>
#include <ui/files/model/remote_project_json.h>

namespace nerim {
namespace {

using nlohmann::json;

// Given in upper case on purpose: the key test expects the same digits in lower case, so it shows
// that the key does not copy the input's spelling.
const UUID hostId = *UUID::parse("6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
const UUID idA = *UUID::parse("11111111-2222-4333-8444-AAAAAAAAAAAA");
const UUID idB = *UUID::parse("22222222-2222-4333-8444-BBBBBBBBBBBB");
const UUID idC = *UUID::parse("33333333-2222-4333-8444-CCCCCCCCCCCC");

// "L2Fh" is the Base64 of "/aa" and so on: stored projects are written out as JSON, as a file
// written by an earlier run would hold them.
json storedProject(const UUID& id, const std::string& name = "app") {
    // The ID is written in upper case, the form a save produces. selectedFilePath is left out, so
    // a test that wants it has to add it.
    return {{"id", id.uppercaseString()},
            {"rootPath", "L3Nydi9hcHA="}, // /srv/app
            {"displayName", name},
            {"currentDirectory", "L3Nydi9hcHA="},
            {"expandedDirectories", json::array()},
            {"openFiles", json::array()}};
}

// Without a selection the member is absent, not null, so the "no selection" case tests a missing
// member.
json storedSnapshot(json projects, std::optional<UUID> selected = std::nullopt) {
    json snapshot = {{"version", 1}, {"projects", std::move(projects)}};
    if (selected) {
        snapshot["selectedProjectID"] = selected->uppercaseString();
    }
    return snapshot;
}

// Keeps the order of the projects, so comparisons against this list fail on a reordering as well
// as on a lost or repeated project.
std::vector<UUID> ids(const NerimRemoteWorkspaceSnapshot& snapshot) {
    std::vector<UUID> result;
    result.reserve(snapshot.projects.size());
    for (const auto& project : snapshot.projects) {
        result.push_back(project.id);
    }
    return result;
}

// The real defaults file under a private XDG_CONFIG_HOME.
class RemoteProjectStoreTest : public ::testing::Test {
protected:
    // The variable has to be set before standardPath() is called, or the defaults would open at
    // the path of the real user's configuration.
    void SetUp() override {
        // A fatal failure here leaves SetUp, and GoogleTest then skips the test body, so no test
        // runs with an empty XDG_CONFIG_HOME.
        ASSERT_FALSE(scratch_.path().empty());
        ::setenv("XDG_CONFIG_HOME", scratch_.path().c_str(), 1);
        defaults_ = std::make_shared<UserDefaults>(UserDefaults::standardPath());
    }

    // Builds a new store per call over the shared defaults, so a load after a save cannot lean on
    // members of the store object that saved.
    NerimRemoteProjectStore store() const { return NerimRemoteProjectStore(defaults_); }
    // Skips the store's own encoding, which lets a test plant shapes that save would not write,
    // such as a wrong version or a duplicate ID.
    void storeRaw(const json& value) { defaults_->setValue(key(), value); }
    static std::string key() { return NerimRemoteProjectStore::key(hostId); }
    // What the file holds now, read by a fresh store as the next start would.
    std::optional<json> onDisk() const { return UserDefaults(defaults_->path()).value(key()); }

    // Declared before defaults_ and therefore destroyed after it: the fixture's hold on the
    // defaults goes first, then the folder.
    test::ScratchFolder scratch_{"nerim-projects"};
    std::shared_ptr<UserDefaults> defaults_;
};

TEST_F(RemoteProjectStoreTest, KeyIsThePrefixAndTheLowerCaseHostId) {
    EXPECT_EQ(key(), "nerim.remote-projects.v1.6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    // Two hosts must not share a key, or saving the projects of one would replace those of the
    // other.
    EXPECT_NE(NerimRemoteProjectStore::key(idA), NerimRemoteProjectStore::key(idB));
}

// Duplicates are settled by position: from A, B, A' the first A stays and the result is A, B. A
// selection that is missing or names no stored project moves to the first project, and with no
// projects it becomes nullopt, even if an ID was stored.
TEST_F(RemoteProjectStoreTest, LoadNormalisesDuplicatesAndTheSelection) {
    struct Case {
        const char* name;
        json projects;
        std::optional<UUID> selected;
        std::vector<UUID> expectedIds;
        std::optional<UUID> expectedSelection;
    };
    const Case cases[] = {
        {"A, B, A' with A selected",
         json::array({storedProject(idA), storedProject(idB), storedProject(idA, "other")}),
         idA,
         {idA, idB},
         idA},
        {"a selection naming no project",
         json::array({storedProject(idB), storedProject(idA)}),
         idC,
         {idB, idA},
         idB},
        {"no selection with projects",
         json::array({storedProject(idB), storedProject(idA)}),
         std::nullopt,
         {idB, idA},
         idB},
        {"no projects", json::array(), idA, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        storeRaw(storedSnapshot(c.projects, c.selected));
        auto loaded = store().load(hostId);
        EXPECT_EQ(ids(loaded), c.expectedIds);
        EXPECT_EQ(loaded.selectedProjectID, c.expectedSelection);
        // The "no projects" case has no element 0 to look at. The name can differ only in the
        // first case, where A' is called "other".
        if (!loaded.projects.empty()) {
            EXPECT_EQ(loaded.projects[0].displayName, "app"); // the first A, not A'
        }
    }
}

// Loading does not clamp or repair numbers. A stored cursorLine of -3 comes back as -3, whereas
// NerimRemoteOpenFileState::make would turn it into 0.
TEST_F(RemoteProjectStoreTest, LoadReadsStoredFieldsAsTheyStand) {
    json project = storedProject(idA);
    project["id"] = "11111111-2222-4333-8444-aaaaaaaaaaaa"; // lower case is read too
    // The first two entries are the same path, so three stored strings become a set of two.
    project["expandedDirectories"] = {"L3Nydi9hcHAvYQ==", "L3Nydi9hcHAvYQ==", "L3Nydi9hcHAvYg=="};
    // 9223372036854775807 is the largest signed 64-bit value; it has to arrive exactly, without a
    // detour through a floating-point number.
    project["openFiles"] = json::array({{{"path", "L3Nydi9hcHAvYQ=="},
                                         {"cursorLine", -3},
                                         {"cursorColumn", 4},
                                         {"topVisibleLine", 9223372036854775807LL}}});
    // Null here and the absent member in the second project must both read as nullopt.
    project["selectedFilePath"] = nullptr;
    // A member the decoder does not know must not cost the project, or data with additional
    // members would lose its projects on load.
    project["unknownMember"] = {{"kept", false}};
    json withoutSelection = storedProject(idB);
    storeRaw(storedSnapshot(json::array({project, withoutSelection})));

    auto loaded = store().load(hostId);
    // Fatal, since the lines below index both projects.
    ASSERT_EQ(loaded.projects.size(), 2U);
    const auto& a = loaded.projects[0];
    EXPECT_EQ(a.id, idA);
    EXPECT_EQ(a.rootPath, "/srv/app");
    EXPECT_EQ(a.expandedDirectories, (std::set<std::string>{"/srv/app/a", "/srv/app/b"}));
    ASSERT_EQ(a.openFiles.size(), 1U);
    EXPECT_EQ(a.openFiles[0],
              (NerimRemoteOpenFileState{"/srv/app/a", -3, 4, 9223372036854775807LL}));
    EXPECT_EQ(a.selectedFilePath, std::nullopt);
    EXPECT_EQ(loaded.projects[1].selectedFilePath, std::nullopt);
}

// An older version is upgraded in memory: 0 on disk becomes 1 in the loaded snapshot, and the file
// itself changes when that snapshot is saved.
TEST_F(RemoteProjectStoreTest, VersionZeroLoadsAndIsSavedAsOne) {
    json snapshot = storedSnapshot(json::array({storedProject(idA)}), idA);
    snapshot["version"] = 0;
    storeRaw(snapshot);
    auto loaded = store().load(hostId);
    EXPECT_EQ(ids(loaded), std::vector<UUID>{idA});
    EXPECT_EQ(loaded.version, 1);
    store().save(loaded, key());
    EXPECT_EQ(onDisk()->at("version"), 1);
}

// Version 2 is not read with the rules of version 1, even though its members here look the same.
// The load gives an empty snapshot and writes nothing back, so the stored value survives until a
// save replaces it.
TEST_F(RemoteProjectStoreTest, ALaterVersionLoadsEmptyAndStaysUntilTheNextSave) {
    json snapshot = storedSnapshot(json::array({storedProject(idA)}), idA);
    snapshot["version"] = 2;
    storeRaw(snapshot);
    EXPECT_EQ(store().load(hostId), NerimRemoteWorkspaceSnapshot{});
    EXPECT_EQ(onDisk(), snapshot);

    NerimRemoteWorkspaceSnapshot current;
    current.projects.push_back(NerimRemoteProjectState::make(idB, "/b", "b"));
    store().save(current, key());
    EXPECT_EQ(onDisk()->at("version"), 1);
    EXPECT_EQ(ids(store().load(hostId)), std::vector<UUID>{idB});
}

// These faults lie in the snapshot itself, so nothing is salvaged, not even the well-formed
// project A that several of the cases still contain.
TEST_F(RemoteProjectStoreTest, UnusableSnapshotsLoadEmptyAndAreLeftInPlace) {
    const json good = storedSnapshot(json::array({storedProject(idA)}), idA);
    auto without = [&](const char* member) {
        json copy = good;
        copy.erase(member);
        return copy;
    };
    // Works on a copy of the good snapshot, so each case differs from it in a single member and
    // the rejection can be put down to that member.
    auto with = [&](const char* member, json value) {
        json copy = good;
        copy[member] = std::move(value);
        return copy;
    };
    struct Case {
        const char* name;
        json stored;
    };
    // A selection that is not a plain dashed UUID rejects the whole snapshot, unlike a valid UUID
    // that names no project, which merely moves the selection. The version 18446744073709551615 is
    // 2^64 - 1: it fits an unsigned 64-bit number but not a signed one.
    const Case cases[] = {
        {"a string, not a snapshot object", "{\"version\":1,\"projects\":[]}"},
        {"an array", json::array({good})},
        {"no version", without("version")},
        {"no projects", without("projects")},
        {"null projects", with("projects", nullptr)},
        {"projects not an array", with("projects", json::object())},
        {"version as text", with("version", "1")},
        {"fractional version", with("version", 1.5)},
        {"version beyond 64 bits", with("version", 18446744073709551615ULL)},
        {"selection not a UUID", with("selectedProjectID", "not-a-uuid")},
        {"selection in braces", with("selectedProjectID", "{" + idA.uppercaseString() + "}")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        storeRaw(c.stored);
        EXPECT_EQ(store().load(hostId), NerimRemoteWorkspaceSnapshot{});
        EXPECT_EQ(onDisk(), c.stored);
    }
    // With the key gone there is no value to decode, and the result is the same empty snapshot as
    // for a malformed one.
    defaults_->removeValue(key());
    EXPECT_EQ(store().load(hostId), NerimRemoteWorkspaceSnapshot{});
}

TEST_F(RemoteProjectStoreTest, AProjectThatDoesNotDecodeIsDroppedAlone) {
    // A discarded value asks for the member to be erased; any other value, null included, replaces
    // it.
    auto broken = [&](const char* member, json value) {
        json project = storedProject(idB, "broken");
        if (value.is_discarded()) {
            project.erase(member);
        } else {
            project[member] = std::move(value);
        }
        return project;
    };
    // Null cannot serve as the mark for "erase", because a null displayName is a case of its own.
    const json gone(json::value_t::discarded);
    struct Case {
        const char* name;
        json project;
    };
    // Base64 is read strictly: missing or inner padding, line breaks and set bits beyond the last
    // byte are refused. A fault in a nested open file or expanded directory costs the whole
    // project, not just that entry. 9223372036854775808 is one above the signed 64-bit maximum.
    const Case cases[] = {
        {"no displayName", broken("displayName", gone)},
        {"null displayName", broken("displayName", nullptr)},
        {"rootPath without padding", broken("rootPath", "L3Nydi9hcHA")},
        {"rootPath with a wrong character", broken("rootPath", "L3Nydi9hcHA*")},
        {"rootPath with padding inside", broken("rootPath", "QQ==QQ==")},
        {"rootPath with unused bits set", broken("rootPath", "QR==")},
        {"rootPath with a line break", broken("rootPath", "L3Nydi9h\ncHA=")},
        {"id without dashes", broken("id", "22222222222243338444BBBBBBBBBBBB")},
        {"expanded directory not Base64", broken("expandedDirectories", {"@@@@"})},
        {"open file line beyond 64 bits",
         broken("openFiles", json::array({{{"path", ""},
                                           {"cursorLine", 9223372036854775808ULL},
                                           {"cursorColumn", 0},
                                           {"topVisibleLine", 0}}}))},
        {"open file without topVisibleLine",
         broken("openFiles",
                json::array({{{"path", ""}, {"cursorLine", 0}, {"cursorColumn", 0}}}))},
        {"selectedFilePath a number", broken("selectedFilePath", 7)},
        {"not an object", json("project")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The broken project sits between two good ones, and the selection names the one behind
        // it. Decoding must therefore go on after the failure and keep both the order and the
        // selection.
        storeRaw(
            storedSnapshot(json::array({storedProject(idA), c.project, storedProject(idC)}), idC));
        auto loaded = store().load(hostId);
        EXPECT_EQ(ids(loaded), (std::vector<UUID>{idA, idC}));
        EXPECT_EQ(loaded.selectedProjectID, idC);
        // The next save keeps the two good projects.
        store().save(loaded, key());
        EXPECT_EQ(ids(store().load(hostId)), (std::vector<UUID>{idA, idC}));
    }
}

// Save removes duplicates too, so the file holds A and B although the snapshot lists A twice; the
// A named "second" is not written.
TEST_F(RemoteProjectStoreTest, SaveWritesTheFirstOfEachIdUnderTheLowerCaseKey) {
    NerimRemoteWorkspaceSnapshot snapshot;
    snapshot.projects = {NerimRemoteProjectState::make(idA, "/a", "first"),
                         NerimRemoteProjectState::make(idB, "/b", "b"),
                         NerimRemoteProjectState::make(idA, "/other", "second")};
    snapshot.selectedProjectID = idB;
    store().save(snapshot, key());
    auto stored = onDisk();
    // Fatal, because dereferencing an empty optional below would be undefined.
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->at("projects").size(), 2U);
    EXPECT_EQ(stored->at("projects")[0].at("displayName"), "first");
    // Project IDs are stored in upper case, while the host ID within the key is in lower case.
    EXPECT_EQ(stored->at("projects")[0].at("id"), "11111111-2222-4333-8444-AAAAAAAAAAAA");
    EXPECT_EQ(stored->at("selectedProjectID"), "22222222-2222-4333-8444-BBBBBBBBBBBB");
    EXPECT_EQ(stored->at("version"), 1);
    // Compared with the normalised snapshot, since the original still has the second A and would
    // not be equal.
    EXPECT_EQ(store().load(hostId), snapshot.normalized());
}

// Paths are byte strings that may hold NUL or bytes that are not UTF-8. JSON text cannot carry
// those directly, which is why paths are stored as Base64.
TEST_F(RemoteProjectStoreTest, PathsOfEveryByteRoundTrip) {
    std::string everyByte;
    for (int b = 0; b < 256; ++b) {
        everyByte += static_cast<char>(b);
    }
    std::set<std::string> singleBytes;
    for (int b = 0; b < 256; ++b) {
        singleBytes.insert(std::string(1, static_cast<char>(b)));
    }
    std::vector<NerimRemoteOpenFileState> files;
    // Lengths 0 to 4 meet each Base64 ending: 1 byte over a group of three needs two padding
    // signs, 2 bytes need one, and 0 or 3 need none. The text starts with a NUL, so a length taken
    // from a C string would show up already at 1.
    for (std::size_t length : {0U, 1U, 2U, 3U, 4U, 255U}) {
        files.push_back(NerimRemoteOpenFileState::make(everyByte.substr(0, length), 1, 2, 3));
    }
    NerimRemoteWorkspaceSnapshot snapshot;
    snapshot.projects = {NerimRemoteProjectState::make(idA, everyByte, "bytes", everyByte + "/x",
                                                       singleBytes, files, everyByte)};
    store().save(snapshot, key());
    EXPECT_EQ(store().load(hostId), snapshot.normalized());
}

TEST_F(RemoteProjectStoreTest, ASnapshotThatCannotBeEncodedLeavesTheStoredValue) {
    NerimRemoteWorkspaceSnapshot first;
    first.projects = {NerimRemoteProjectState::make(idA, "/a", "a")};
    store().save(first, key());
    NerimRemoteWorkspaceSnapshot unwritable;
    // The display name is stored as text, not as Base64. A lone 0xE9 begins a UTF-8 sequence that
    // never ends, and nlohmann::json refuses by default to write such a string.
    unwritable.projects = {NerimRemoteProjectState::make(idB, "/b", "caf\xe9")};
    // The call has to return normally and leave the defaults alone: project A must still load
    // afterwards, not B and not an empty snapshot.
    store().save(unwritable, key());
    EXPECT_EQ(ids(store().load(hostId)), std::vector<UUID>{idA});
}

// Members come out in alphabetical order because nlohmann::json keeps objects in a sorted map.
// With no selection, neither selectedProjectID nor selectedFilePath appears, not even as null, and
// the current directory that was not given is written as the root.
TEST(RemoteSnapshotJsonTest, EncodingIsCompactWithOptionalsLeftOut) {
    NerimRemoteWorkspaceSnapshot snapshot;
    snapshot.projects = {
        NerimRemoteProjectState::make(idA, "/srv/app", "app", std::nullopt, {"/srv/app/a"},
                                      {NerimRemoteOpenFileState::make("/srv/app/a/b", 1, 2, 3)})};
    EXPECT_EQ(encodeRemoteSnapshot(snapshot).dump(),
              "{\"projects\":[{\"currentDirectory\":\"L3Nydi9hcHA=\",\"displayName\":\"app\","
              "\"expandedDirectories\":[\"L3Nydi9hcHAvYQ==\"],\"id\":\"11111111-2222-4333-8444-"
              "AAAAAAAAAAAA\",\"openFiles\":[{\"cursorColumn\":2,\"cursorLine\":1,\"path\":"
              "\"L3Nydi9hcHAvYS9i\",\"topVisibleLine\":3}],\"rootPath\":\"L3Nydi9hcHA=\"}],"
              "\"version\":1}");
}

// make clamps negative positions to 0, while the braces on the other side fill the fields
// directly. Code that builds records through make thus follows a stricter rule than loading does.
TEST(RemoteProjectStateTest, RecordsMadeInCodeClampAndDefault) {
    EXPECT_EQ(NerimRemoteOpenFileState::make("/f", -3, -1, -9),
              (NerimRemoteOpenFileState{"/f", 0, 0, 0}));
    auto project = NerimRemoteProjectState::make(idA, "/root", "root");
    EXPECT_EQ(project.currentDirectory, "/root");
    auto other = project;
    other.expandedDirectories.insert("/root/a");
    EXPECT_NE(project, other);
    std::hash<NerimRemoteOpenFileState> hash;
    EXPECT_EQ(hash({"/f", 1, 2, 3}), hash({"/f", 1, 2, 3}));
    EXPECT_NE(hash({"/f", 1, 2, 3}), hash({"/f", 3, 2, 1}));
}

} // namespace
} // namespace nerim
