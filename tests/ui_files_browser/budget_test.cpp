/*
 * Checks a budget that counts entries per pair of browser id and path, and refuses a reservation
 * that would exceed either limit: 20,000 for the sum of the counts, or 256 pairs. Each table case
 * prepares a new budget through its setUp, then makes one reservation and compares the outcome and
 * the pair's count. Both limits span browsers, so the cases fill the budget under one id and
 * reserve under another. A separate test covers release.
 */
#include <functional>

#include <gtest/gtest.h>

#include <ui/files/browser/nerim_remote_directory_budget.h>
#include <ui/files/model/nerim_remote_directory_cache_error.h>

namespace nerim {
namespace {

// One example: a budget set up, then one reservation that must pass or be refused, and what
// the budget holds for the reserved pair afterwards.
struct BudgetCase {
    const char* name;
    // The ids are drawn inside the test body, so a case cannot hold them and receives them here.
    std::function<void(NerimRemoteDirectoryBudget&, const UUID& self, const UUID& other)> setUp;
    std::string path;
    std::int64_t count;
    bool accepted;
    std::optional<std::int64_t> heldAfter; // the pair's count after the reservation
};

// Cases print as their names.
void PrintTo(const BudgetCase& example, std::ostream* out) {
    *out << example.name;
}

// An unknown browser and an unknown path both give nullopt, while a directory held with count 0
// gives 0.
std::optional<std::int64_t> held(const NerimRemoteDirectoryBudget& budget, const UUID& id,
                                 const std::string& path) {
    const auto browser = budget.counts().find(id);
    if (browser == budget.counts().end()) {
        return std::nullopt;
    }
    const auto pair = browser->second.find(path);
    return pair == browser->second.end() ? std::nullopt : std::optional(pair->second);
}

// The counts are 0, so this uses up the 256 pairs but adds nothing to the sum; a refusal of
// another empty directory can only come from the pair limit.
void fill256(NerimRemoteDirectoryBudget& budget, const UUID& id) {
    for (int i = 0; i < 256; ++i) {
        budget.reserve(id, "/d" + std::to_string(i), 0);
    }
}

class DirectoryBudget : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(DirectoryBudget, ReservesWithinBothLimits) {
    const auto& example = GetParam();
    NerimRemoteDirectoryBudget budget;
    const auto self = UUID::random();
    const auto other = UUID::random();
    example.setUp(budget, self, other);
    // A copy, because the comparison after a refusal needs the state from before the reservation.
    const auto before = budget.counts();
    bool accepted = true;
    try {
        budget.reserve(self, example.path, example.count);
    } catch (const NerimRemoteDirectoryCacheError& refusal) {
        EXPECT_EQ(refusal.kind(), NerimRemoteDirectoryCacheError::Kind::capacity);
        accepted = false;
    }
    EXPECT_EQ(accepted, example.accepted);
    if (!accepted) {
        EXPECT_EQ(budget.counts(), before); // a refusal changes nothing
    }
    EXPECT_EQ(held(budget, self, example.path), example.heldAfter);
}

const BudgetCase budgetCases[] = {
    {"TenNewOnTopOf19990", [](auto& b, auto&, auto& other) { b.reserve(other, "/big", 19'990); },
     "/new", 10, true, 10},
    {"ElevenNewOnTopOf19990Refused",
     [](auto& b, auto&, auto& other) { b.reserve(other, "/big", 19'990); }, "/new", 11, false,
     std::nullopt},
    {"KnownDirectoryShrinksAtTheLimit",
     [](auto& b, auto& self, auto& other) {
         b.reserve(other, "/big", 19'500);
         b.reserve(self, "/dir", 500);
     },
     "/dir", 400, true, 400},
    {"KnownDirectoryStaysAtExactlyTheLimit",
     [](auto& b, auto& self, auto& other) {
         // The new count replaces the old one: 19,500 + 500 = 20,000 fits, whereas adding to the
         // held 500 would give 20,500.
         b.reserve(other, "/big", 19'500);
         b.reserve(self, "/dir", 500);
     },
     "/dir", 500, true, 500},
    {"KnownDirectoryOneOverTheLimitKeepsItsCount",
     [](auto& b, auto& self, auto& other) {
         b.reserve(other, "/big", 19'500);
         b.reserve(self, "/dir", 500);
     },
     "/dir", 501, false, 500},
    {"The257thDirectoryRefusedEvenEmpty", [](auto& b, auto&, auto& other) { fill256(b, other); },
     "/new", 0, false, std::nullopt},
    {"OneOfThe256AgainAccepted",
     [](auto& b, auto& self, auto& other) {
         // 256 pairs less /d0 plus /mine is 256 again, so the budget is full when /mine is
         // reserved a second time. That passes because a held pair takes no new place.
         fill256(b, other);
         b.release(other, "/d0");
         b.reserve(self, "/mine", 0);
     },
     "/mine", 7, true, 7},
    {"AfterReleaseAllTheRefusedFits",
     [](auto& b, auto&, auto& other) {
         b.reserve(other, "/big", 19'990);
         b.releaseAll(other);
     },
     "/new", 11, true, 11},
};

INSTANTIATE_TEST_SUITE_P(Examples, DirectoryBudget, ::testing::ValuesIn(budgetCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One path in two browsers is two pairs; releasing one leaves the other's; releasing what is
// not there changes nothing, and a released browser keeps its (empty) map.
TEST(DirectoryBudgetPairs, ReleaseTouchesOnlyItsOwnPair) {
    NerimRemoteDirectoryBudget budget;
    const auto first = UUID::random();
    const auto second = UUID::random();
    budget.reserve(first, "/same", 3);
    budget.reserve(second, "/same", 4);
    budget.release(first, "/same");
    budget.release(first, "/absent");
    budget.release(UUID::random(), "/same");
    EXPECT_EQ(held(budget, first, "/same"), std::nullopt);
    EXPECT_EQ(held(budget, second, "/same"), 4);
    // held() gives nullopt for a missing browser too, so the kept map needs its own check.
    EXPECT_TRUE(budget.counts().contains(first));
    EXPECT_TRUE(budget.counts().at(first).empty());
}

} // namespace
} // namespace nerim
