// The two caches of the state import: row templates by storage identity, link texts by atom.
#include <algorithm>
#include <numeric>
#include <random>

#include <gtest/gtest.h>

#include <terminal/emulator/imported_payloads.h>
#include <terminal/emulator/imported_row_templates.h>

namespace brisel::testing {
namespace {

using Import = TerminalStateImport;

// Only the row and the column count are filled in. The tests use the count as a label, since it
// shows which template a lookup returned.
ImportedRowTemplates::Entry templateOf(const Import::Row& row, std::int64_t columns = 80) {
    return std::make_shared<ImportedRowTemplate>(ImportedRowTemplate{row, columns, {}, {}, {}});
}

// The rows are all empty and alike, so nothing but the storage each one is constructed with can
// tell them apart.
std::vector<Import::Row> distinctRows(int count) {
    std::vector<Import::Row> rows;
    rows.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        rows.emplace_back(std::vector<Import::Cell>{}, false);
    }
    return rows;
}

TEST(ImportedRowTemplates, FindsEveryRowInAnyOrderAcrossGrowth) {
    // Past several rehashes, found in order, reversed, scrolled by one and at random.
    const auto rows = distinctRows(3000);
    ImportedRowTemplates templates; // no reserve: growth by itself
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The row's index is stored as its column count, so the lookups below can prove that they
        // got the template of this very row and not just some template.
        ASSERT_TRUE(templates.insert(templateOf(rows[i], static_cast<std::int64_t>(i))).second);
    }
    ASSERT_EQ(templates.size(), rows.size());
    // A name that matches no branch, such as "in order", leaves the ascending sequence from iota.
    // "scrolled" turns 0, 1, ..., 2999 into 1, 2, ..., 2999, 0. The names are wrapped in
    // std::string because == on two char pointers would compare addresses.
    auto orderOf = [&](const char* name) {
        std::vector<std::size_t> order(rows.size());
        std::iota(order.begin(), order.end(), 0);
        if (std::string(name) == "reversed") {
            std::reverse(order.begin(), order.end());
        } else if (std::string(name) == "scrolled") {
            std::rotate(order.begin(), order.begin() + 1, order.end());
        } else if (std::string(name) == "shuffled") {
            // A fixed seed repeats the same order on each run with a given standard library, so a
            // failure can be reproduced.
            std::mt19937 random(7);
            std::shuffle(order.begin(), order.end(), random);
        }
        return order;
    };
    for (const char* name : {"in order", "reversed", "scrolled", "shuffled"}) {
        for (const std::size_t i : orderOf(name)) {
            const auto* found = templates.find(rows[i].storage.get());
            // A null result has to end the test here, because the next line dereferences it.
            ASSERT_NE(found, nullptr) << name << " " << i;
            EXPECT_EQ((*found)->columns, static_cast<std::int64_t>(i)) << name;
        }
    }
    // This row has the same content as the stored ones but its own storage. A cache that compared
    // content would find it; one keyed by identity must not.
    const Import::Row stranger(std::vector<Import::Cell>{}, false);
    EXPECT_EQ(templates.find(stranger.storage.get()), nullptr);
    EXPECT_THROW(templates.at(stranger.storage.get()), std::out_of_range);
    EXPECT_EQ(templates.at(rows[17].storage.get()).columns, 17);
}

TEST(ImportedRowTemplates, KeepsTheFirstTemplateOfAnIdentity) {
    const auto rows = distinctRows(2);
    ImportedRowTemplates templates;
    templates.reserve(4);
    const auto [first, added] = templates.insert(templateOf(rows[0], 10));
    EXPECT_TRUE(added);
    // Same storage, different template: insert hands back the entry already held and reports
    // false, so the count stays 10 and the 20 is dropped.
    const auto [again, addedAgain] = templates.insert(templateOf(rows[0], 20));
    EXPECT_FALSE(addedAgain);
    EXPECT_EQ(again, first);
    EXPECT_EQ(again->columns, 10);
    EXPECT_TRUE(templates.insert(templateOf(rows[1], 30)).second);
    EXPECT_EQ(templates.size(), 2u);
    // A lookup must also work in a table that has never had an insert or a reserve.
    EXPECT_EQ(ImportedRowTemplates{}.find(rows[0].storage.get()), nullptr);
    EXPECT_TRUE(ImportedRowTemplates{}.empty());
}

TEST(ImportedPayloads, HoldsExactlyThePairsAdded) {
    ImportedPayloads payloads;
    payloads.add(";https://a.example/", 7);
    payloads.add(";https://b.example/", 9);
    payloads.add(";https://a.example/", 8); // a text keeps its first atom
    struct Case {
        const char* text;
        std::uint16_t atom;
        bool held;
    };
    // Text and atom must match as a pair. Atom 9 is held, but for the other text, so the first
    // text with 9 is refused; 8 is refused because its add came second for that text.
    const Case cases[] = {
        {";https://a.example/", 7, true},  {";https://b.example/", 9, true},
        {";https://a.example/", 8, false}, {";https://a.example/", 9, false},
        {";https://c.example/", 7, false}, {";https://c.example/", 3, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(payloads.holds(c.text, c.atom), c.held) << c.text << " " << c.atom;
    }
    EXPECT_EQ(payloads.atomOf(";https://a.example/"), std::optional<std::uint16_t>{7});
    EXPECT_EQ(payloads.atomOf(";https://c.example/"), std::nullopt);
    EXPECT_EQ(payloads.size(), 2u);
    // A move keeps the atom index valid.
    ImportedPayloads moved = std::move(payloads);
    EXPECT_TRUE(moved.holds(";https://b.example/", 9));
    ImportedPayloads assigned;
    // Move assignment takes another path than the move construction above, so it gets a lookup of
    // its own.
    assigned = std::move(moved);
    EXPECT_TRUE(assigned.holds(";https://a.example/", 7));
}

} // namespace
} // namespace brisel::testing
