/*
 * Checks how a host's forwarding rules are read from and written to a UserDefaults file in a
 * temporary folder. The loading cases plant raw JSON under the host's key, then compare the names
 * of the rules that load returns, in order. The storing test goes the other way: it stores two
 * rules, inspects the JSON and loads them again through a second UserDefaults on the same file.
 */
#include <ostream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <core/forwarding/nerim_tcp_forward_rule.h>
#include <core/platform/user_defaults.h>
#include <support/temporary_folder.h>
#include <ui/forwarding/model/nerim_forward_rule_store.h>

namespace nerim {
namespace {

using nlohmann::json;

const char* const idA = "6B0F3D52-8E5B-4D0B-9E77-6A5A1C2D3E4F";
const char* const idB = "0C4E1A7B-2D3F-4A5B-8C6D-7E8F9A0B1C2D";
const char* const idC = "F1E2D3C4-B5A6-4978-8695-A4B3C2D1E0F9";

// Builds an element that loads as it stands; cases spoil one part of it, for instance with
// targetPort 0, so that a drop has a single cause.
json stored(const char* id, const char* name, int targetPort = 80) {
    return {{"id", id},
            {"name", name},
            {"targetHost", "127.0.0.1"},
            {"targetPort", targetPort},
            {"restoreOnConnect", false}};
}

struct LoadCase {
    const char* name;
    json value;
    std::vector<std::string> names; // of the loaded rules, in order

    friend void PrintTo(const LoadCase& c, std::ostream* out) { *out << c.name; }
};

class RuleStoreLoading : public ::testing::TestWithParam<LoadCase> {};

TEST_P(RuleStoreLoading, KeepsTheValidFirstOccurrences) {
    const auto& c = GetParam();
    test::TemporaryFolder folder;
    UserDefaults defaults(folder.path() / "defaults.json");
    const auto host = *UUID::parse("A0B1C2D3-E4F5-4607-8819-2A3B4C5D6E7F");
    const auto key = NerimForwardRuleStore::key(host);
    // The key is spelled out rather than computed, because a changed format would leave rules
    // saved earlier unread.
    EXPECT_EQ(key, "nerim.tcp-forwards.v1.A0B1C2D3-E4F5-4607-8819-2A3B4C5D6E7F");
    // Written straight into the defaults, not through the store, so that malformed values can be
    // planted too.
    defaults.setValue(key, c.value);
    NerimForwardRuleStore store(defaults, host);
    std::vector<std::string> names;
    for (const auto& rule : store.load()) {
        names.push_back(rule.name);
    }
    EXPECT_EQ(names, c.names);
    // Loading never writes back.
    EXPECT_EQ(defaults.value(key), c.value);
}

json tenRules() {
    json rules = json::array();
    // Every rule gets its own random id, so none is dropped as a repeat and only the limit of
    // eight can remove r8 and r9.
    for (int i = 0; i < 10; ++i) {
        auto id = UUID::random().uppercaseString();
        // The temporary name string lives until the end of this statement, and stored has copied
        // its text into the JSON by then.
        rules.push_back(stored(id.c_str(), ("r" + std::to_string(i)).c_str()));
    }
    return rules;
}

// In the first case A is kept, B falls out for port 0, A2 repeats idA and C is kept, giving A, C.
// In the second, X is invalid and must not reserve idA, so Y still loads: validity has to be
// decided before an id counts as seen.
INSTANTIATE_TEST_SUITE_P(
    Cases, RuleStoreLoading,
    ::testing::Values(LoadCase{"InvalidAndRepeatedAreDropped",
                               json::array({stored(idA, "A"), stored(idB, "B", 0),
                                            stored(idA, "A2"), stored(idC, "C")}),
                               {"A", "C"}},
                      LoadCase{"AnInvalidRuleDoesNotClaimItsID",
                               json::array({stored(idA, "X", 0), stored(idA, "Y")}),
                               {"Y"}},
                      LoadCase{"AnUndecodableElementLeavesTheOthers",
                               json::array({stored(idA, "A"),
                                            [] {
                                                // Only the type of the port is wrong here, a string
                                                // in place of a number, so the failure comes from
                                                // decoding this one element and must not end the
                                                // whole load.
                                                auto bad = stored(idB, "B");
                                                bad["targetPort"] = "x";
                                                return bad;
                                            }(),
                                            stored(idC, "C")}),
                               {"A", "C"}},
                      LoadCase{"AnElementWithoutAKeyLeavesTheOthers",
                               json::array({[] {
                                                auto bad = stored(idA, "A");
                                                bad.erase("targetHost");
                                                return bad;
                                            }(),
                                            stored(idB, "B"), json(17), stored(idC, "C")}),
                               {"B", "C"}},
                      LoadCase{"TenRulesLoadTheFirstEight",
                               tenRules(),
                               {"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7"}},
                      LoadCase{"NotAnArray", json{{"rules", json::array({stored(idA, "A")})}}, {}},
                      LoadCase{"EmptyArray", json::array(), {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RuleStore, StoresTheArrayInListOrder) {
    test::TemporaryFolder folder;
    UserDefaults defaults(folder.path() / "defaults.json");
    const auto host = UUID::random();
    NerimForwardRuleStore store(defaults, host);
    // The first rule fills both optional values; the second leaves both unset and has an empty
    // name, so the round trip covers either form.
    NerimTCPForwardRule first{*UUID::parse(idA),   "web", "127.0.0.1", 8080, 18080, true,
                              std::string("https")};
    NerimTCPForwardRule second{*UUID::parse(idB), "",    "db.internal", 5432,
                               std::nullopt,      false, std::nullopt};
    store.store({first, second});
    const auto value = defaults.value(NerimForwardRuleStore::key(host));
    // Asserted, not expected, since the lines below dereference the value and index into it.
    ASSERT_TRUE(value && value->is_array());
    ASSERT_EQ(value->size(), 2u);
    EXPECT_EQ((*value)[0]["id"], idA);
    EXPECT_EQ((*value)[1]["targetHost"], "db.internal");
    // An unset port must leave the key out altogether; a null entry would still count as
    // contained.
    EXPECT_FALSE((*value)[1].contains("localPort"));
    // A fresh read of the file gives the same rules.
    UserDefaults reread(folder.path() / "defaults.json");
    EXPECT_EQ(NerimForwardRuleStore(reread, host).load(),
              (std::vector<NerimTCPForwardRule>{first, second}));
}

} // namespace
} // namespace nerim
