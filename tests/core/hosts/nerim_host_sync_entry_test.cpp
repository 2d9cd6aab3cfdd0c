/*
 * Checks how host sync entries and snapshots are read from and written to JSON, which profiles are
 * visible, and how a snapshot is restored. An entry that cannot be decoded does not fail its
 * snapshot: it is kept as text beside the readable ones and written back after them. Restoring
 * tries the current snapshot, then the legacy one, and builds fresh entries from the host list
 * when neither decodes.
 */
#include <bit>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <core/hosts/nerim_host_sync_entry.h>
#include <support/case_names.h>

#include "host_sync_test_values.h"

namespace nerim {
namespace {

using nerim::test::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it by ADL

using nlohmann::json;
using testing::syncTestProfile;

// Each call makes a profile with new random ids, so two stored entries belong to different hosts.
// The lower-case mutation id and the unknown futureKey are there to show what changes when the
// entry is written.
json storedEntry() {
    return json{{"profile", syncTestProfile("build box")},
                {"modifiedAt", 788918400.123456789},
                {"mutationID", "0b6c7a4e-2f1d-4c8a-9e3b-5d7f1a2b3c4d"},
                {"isDeleted", false},
                {"futureKey", 1}};
}

TEST(NerimHostSyncEntryJson, RoundTripsWithAnUpperCaseMutationIdAndTheExactTime) {
    const auto entry = storedEntry().get<NerimHostSyncEntry>();
    EXPECT_EQ(entry.profile.name, "build box");
    EXPECT_FALSE(entry.isDeleted);
    const json written = entry;
    // Five keys were read and four are written: the unknown key of a readable entry is ignored and
    // not carried along.
    EXPECT_EQ(written.size(), 4u);
    EXPECT_EQ(written["mutationID"], "0B6C7A4E-2F1D-4C8A-9E3B-5D7F1A2B3C4D");
    EXPECT_EQ(json::parse(written.dump()).get<NerimHostSyncEntry>(), entry);
}

TEST(NerimHostSyncEntryJson, TimesReadBackBitForBit) {
    // The fixed seed repeats the same times in each run.
    std::mt19937_64 random(29);
    std::uniform_real_distribution<double> seconds(-1e9, 2e9);
    for (int i = 0; i < 10000; ++i) {
        NerimHostSyncEntry entry{syncTestProfile("h"), seconds(random), UUID::random(), false};
        const auto back = json::parse(json(entry).dump()).get<NerimHostSyncEntry>();
        // Compares the bits, so a difference in the last digit of the double fails the test.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(back.modifiedAt),
                  std::bit_cast<std::uint64_t>(entry.modifiedAt))
            << entry.modifiedAt;
    }
}

// The function edits the stored entry in place and may replace it altogether, as the case with an
// array does.
struct BadEntryCase {
    std::string name;
    std::function<void(json&)> damage;
};

class NerimHostSyncEntryUndecodable : public ::testing::TestWithParam<BadEntryCase> {};

TEST_P(NerimHostSyncEntryUndecodable, IsKeptAsStoredBesideTheReadableOnes) {
    auto bad = storedEntry();
    GetParam().damage(bad);
    const auto good = storedEntry();
    // Only the base type is asked for, as a missing key and a refused profile need not throw the
    // same exception.
    EXPECT_THROW((void)bad.get<NerimHostSyncEntry>(), std::exception);
    // The bad entry comes first, so the good one is found only if reading goes on past a failure.
    const json snapshot{{"entries", json::array({bad, good})}};
    const auto decoded = decodeHostSyncSnapshot(snapshot);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->entries, std::vector{good.get<NerimHostSyncEntry>()});
    ASSERT_EQ(decoded->unreadable.size(), 1u);
    // Written back after the readable entries, exactly as it was read.
    const json written = *decoded;
    // The order changes on writing: the bad entry was read first and now follows the readable one,
    // with its content unchanged.
    EXPECT_EQ(written["entries"], json::array({json(decoded->entries[0]), bad}));
}

TEST(NerimHostSyncSnapshotJson, FailsWithoutAnArrayOfEntries) {
    // No entries key, entries that are not an array, and a top level that is not an object: here
    // the snapshot as a whole is refused, unlike one with a bad entry inside.
    for (const auto& stored : {json::object(), json{{"entries", 5}}, json::array()}) {
        EXPECT_FALSE(decodeHostSyncSnapshot(stored)) << stored.dump();
    }
}

// Values are not converted: a time in quotes and a 0 in place of false are both refused. An
// unknown protocol inside the profile makes the whole entry unreadable.
INSTANTIATE_TEST_SUITE_P(
    Cases, NerimHostSyncEntryUndecodable,
    ::testing::Values(BadEntryCase{"MissingModifiedAt", [](json& e) { e.erase("modifiedAt"); }},
                      BadEntryCase{"MissingIsDeleted", [](json& e) { e.erase("isDeleted"); }},
                      BadEntryCase{"TimeAsString", [](json& e) { e["modifiedAt"] = "788918400"; }},
                      BadEntryCase{"FlagAsNumber", [](json& e) { e["isDeleted"] = 0; }},
                      BadEntryCase{"MutationIdNotAUUID",
                                   [](json& e) { e["mutationID"] = "not-a-uuid"; }},
                      BadEntryCase{"ProfileOfALaterProtocol",
                                   [](json& e) { e["profile"]["connectionProtocol"] = "mosh"; }},
                      BadEntryCase{"NotAnObject", [](json& e) { e = json::array(); }}),
    [](const auto& info) { return info.param.name; });

TEST(VisibleHostProfiles, HidesTombstonesAndSortsByNameStably) {
    std::vector<NerimHostSyncEntry> entries;
    for (const auto* name : {"beta", "Alpha", "gone", "alpha"}) {
        entries.push_back(
            {syncTestProfile(name), 1.0, UUID::random(), std::string(name) == "gone"});
    }
    std::vector<std::string> names;
    for (const auto& host : visibleHostProfiles(entries)) {
        names.push_back(host.name);
    }
    // "gone" is dropped for its deleted flag, not its name, and "beta" moves from first to last.
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha", "beta"}));
}

TEST(RestoreHostSyncEntries, TakesTheFirstSnapshotThatDecodesElseFreshEntries) {
    const std::vector<NerimHostProfile> hosts{syncTestProfile("one"), syncTestProfile("two")};
    // A host that is not in the list above, so a result taken from here cannot be confused with
    // fresh entries.
    const NerimHostSyncSnapshot legacy{{{syncTestProfile("legacy"), 5.0, UUID::random(), true}}};
    // entries holds an object, not an array, so this snapshot does not decode and the next source
    // is tried.
    const json undecodable{{"entries", json{{"profile", 1}}}};

    EXPECT_EQ(restoreHostSyncEntries(undecodable, json(legacy), hosts, 9.0), legacy);
    // An empty list still decodes and is taken. Falling through to the legacy snapshot would bring
    // back hosts that the current one no longer has.
    EXPECT_EQ(restoreHostSyncEntries(json{{"entries", json::array()}}, json(legacy), hosts, 9.0),
              NerimHostSyncSnapshot{});
    // A current snapshot with only entries this version cannot read is still the one taken.
    const json later{{"entries", json::array({json{{"profile", 1}}})}};
    const auto kept = restoreHostSyncEntries(later, json(legacy), hosts, 9.0);
    EXPECT_TRUE(kept.entries.empty());
    // The unreadable entry is kept as compact JSON text, ready to be written back.
    EXPECT_EQ(kept.unreadable, std::vector<std::string>{R"({"profile":1})"});

    // Neither source decodes, so each host gets a live entry in the order of the list, stamped
    // with the given time of 9.0.
    const auto fresh = restoreHostSyncEntries(undecodable, std::nullopt, hosts, 9.0).entries;
    ASSERT_EQ(fresh.size(), 2u);
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        EXPECT_EQ(fresh[i].profile, hosts[i]);
        EXPECT_EQ(fresh[i].modifiedAt, 9.0);
        EXPECT_FALSE(fresh[i].isDeleted);
    }
    // Each fresh entry has its own mutation id, not one shared by the whole restore.
    EXPECT_NE(fresh[0].mutationID, fresh[1].mutationID);
}

} // namespace
} // namespace nerim
