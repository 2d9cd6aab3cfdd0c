/*
 * Checks how two lists of host sync entries become one version per host, and how a single entry is
 * written as JSON text. In the merge the later time wins, then the greater mutation id, and a
 * complete tie keeps the entry of the first list. The writing tests parse the text again and
 * compare the time bit by bit, since a time altered by storage could change which version wins.
 */
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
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

using testing::uuidStartingWith;

NerimHostProfile profile(const std::string& name, UUID id = UUID::random()) {
    return testing::syncTestProfile(name, id);
}

struct MergeCase {
    std::string name;
    double firstTime;
    char firstID;
    double secondTime;
    char secondID;
    bool firstWins;
};

class MergeHostSyncEntries : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeHostSyncEntries, ChoosesOneVersionPerHost) {
    const auto& c = GetParam();
    const auto host = profile("box");
    auto renamed = host;
    renamed.name = "renamed box";
    const NerimHostSyncEntry first{host, c.firstTime, uuidStartingWith(c.firstID), false};
    // Same mutation id when both start alike: a complete tie with differing profiles.
    const auto secondID = c.secondID == c.firstID ? first.mutationID : uuidStartingWith(c.secondID);
    // The second entry is a tombstone, which earns it no preference: with times 11 and 10 the live
    // first entry still wins.
    const NerimHostSyncEntry second{renamed, c.secondTime, secondID, true};
    const auto merged = mergeHostSyncEntries({first}, {second});
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged.front(), c.firstWins ? first : second);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MergeHostSyncEntries,
    ::testing::Values(MergeCase{"LaterSecondWins", 10, '5', 11, '5', false},
                      MergeCase{"LaterFirstWins", 11, '5', 10, '5', true},
                      MergeCase{"EqualTimeGreaterIdSecond", 10, '0', 10, 'A', false},
                      MergeCase{"EqualTimeGreaterIdFirst", 10, 'A', 10, '0', true},
                      MergeCase{"CompleteTieKeepsFirst", 10, '7', 10, '7', true}),
    [](const auto& info) { return info.param.name; });

TEST(MergeHostSyncEntriesLists, KeepsEveryHostOnceSortedByIdStringTombstonesIncluded) {
    // The ids begin with C, 0 and A, so the expected order is b, c, a, which sorting by name would
    // not give.
    const auto a = profile("a", uuidStartingWith('C'));
    const auto b = profile("b", uuidStartingWith('0'));
    const auto c = profile("c", uuidStartingWith('A'));
    const NerimHostSyncEntry tombstone{a, 20, UUID::random(), true};
    const NerimHostSyncEntry older{a, 10, UUID::random(), false};
    const NerimHostSyncEntry onlyFirst{b, 1, UUID::random(), false};
    const NerimHostSyncEntry onlySecond{c, 1, UUID::random(), false};
    // One host twice in the same list: the merge rule picks among them too.
    const NerimHostSyncEntry newerInSecond{c, 2, UUID::random(), false};
    const auto merged =
        mergeHostSyncEntries({older, onlyFirst}, {onlySecond, tombstone, newerInSecond});
    // Five entries shrink to three. For a the tombstone of time 20 beats time 10, for c time 2
    // beats time 1, and b has no rival. The tombstone stays in the list but is not visible, hence
    // two profiles.
    EXPECT_EQ(merged, (std::vector<NerimHostSyncEntry>{onlyFirst, newerInSecond, tombstone}));
    EXPECT_TRUE(visibleHostProfiles(merged).size() == 2u);
}

TEST(EncodeHostSyncEntry, ReadsBackBitForBitWithTheShortestTime) {
    // The fixed seed yields the same times in each run, so a failure can be repeated.
    std::mt19937_64 random(30);
    const auto host = profile("h");
    for (int i = 0; i < 100000; ++i) {
        double time = 0;
        do {
            // Random bits can form an infinity or a NaN, which JSON cannot express as a number, so
            // such draws are repeated.
            time = std::bit_cast<double>(random());
        } while (!std::isfinite(time));
        // Half of them where real times lie, where the writer's own form is longer at times.
        if (i % 2 == 1) {
            // The shift leaves 53 random bits, which ldexp scales to a fraction from 0 up to but
            // not including 1; the result lies between -1e9 and 1e9.
            time = std::ldexp(static_cast<double>(random() >> 11), -53) * 2e9 - 1e9;
        }
        const NerimHostSyncEntry entry{host, time, UUID::random(), i % 3 == 0};
        const auto text = encodeHostSyncEntry(entry);
        const auto back = nlohmann::json::parse(text).get<NerimHostSyncEntry>();
        // Comparing bits also tells 0.0 from -0.0, which == treats as equal.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(back.modifiedAt), std::bit_cast<std::uint64_t>(time))
            << text;
        ASSERT_EQ(back, entry);
        char digits[64];
        // Without a precision, to_chars gives the shortest digits that read back as the same
        // double. The comma in the search makes sure that no further digits follow them in the
        // text.
        const auto end = std::to_chars(digits, digits + sizeof digits, time).ptr;
        ASSERT_NE(text.find("\"modifiedAt\":" + std::string(digits, end) + ","), std::string::npos)
            << text;
    }
}

TEST(EncodeHostSyncEntry, WritesTheFourKeysAndAnUpperCaseMutationId) {
    const NerimHostSyncEntry entry{profile("x"), 1.5, UUID::random(), true};
    const auto json = nlohmann::json::parse(encodeHostSyncEntry(entry));
    EXPECT_EQ(json.size(), 4u);
    EXPECT_EQ(json["mutationID"], entry.mutationID.uppercaseString());
    EXPECT_EQ(json["isDeleted"], true);
    EXPECT_EQ(json["profile"], nlohmann::json(entry.profile));
}

} // namespace
} // namespace nerim
