// The designator table and its translation maps.

#include <set>
#include <string>

#include <gtest/gtest.h>

#include <terminal/model/char_sets.h>

namespace brisel {
namespace {

// Checks which designator bytes have a translation map, which of them share one, and what text a
// map makes of its input bytes. The helper looks the map up by designator and runs a string
// through it byte by byte; the parameterized cases compare the result and the map's entry count.
// The helper needs a designator that has a map, because it dereferences what the lookup returns.
std::string translate(std::uint8_t designator, std::string_view bytes) {
    const CharSetMap* map = CharSets::find(designator);
    std::string out;
    for (char c : bytes) {
        // Plain char may be signed, so a byte of 0x80 or above would otherwise turn negative
        // before the lookup.
        const auto code = static_cast<std::uint8_t>(c);
        // A byte with no entry stays as it is, like the 'A' in the special graphics case.
        out += map->text(code).value_or(std::string(1, c));
    }
    return out;
}

TEST(CharSetTable, SeventeenDesignatorsThirteenMaps) {
    const auto& tables = CharSets::tables();
    EXPECT_EQ(tables.size(), 17u);
    std::set<const CharSetMap*> distinct;
    for (const auto& [designator, map] : tables) {
        distinct.insert(map);
    }
    EXPECT_EQ(distinct.size(), 13u);
    // Four designators share another's map, which is how 17 entries come to 13 distinct pointers.
    const std::pair<char, char> aliases[] = {{'2', '0'}, {'C', '5'}, {'E', '6'}, {'H', '7'}};
    for (auto [alias, original] : aliases) {
        EXPECT_EQ(CharSets::find(alias), CharSets::find(original)) << alias;
    }
    EXPECT_EQ(CharSets::find('X'), nullptr);
    EXPECT_EQ(CharSets::find('1'), nullptr);
}

// An empty map differs from no map: 'B' is a known designator that changes nothing, while an
// unknown one gives null.
TEST(CharSetTable, UnitedStatesIsEmptyButDesignated) {
    const CharSetMap* us = CharSets::find('B');
    ASSERT_NE(us, nullptr);
    EXPECT_TRUE(us->empty());
    EXPECT_EQ(us->translate('#'), std::nullopt);
}

struct MapCase {
    const char* name;
    char designator;
    const char* input;
    const char* output;
    // Size of the whole map, which catches entries the input leaves out: the '0' cases touch a few
    // of its 31. The Spanish input has nine bytes but 8 entries, since '~' passes through.
    std::size_t entries;
};

void PrintTo(const MapCase& c, std::ostream* out) {
    *out << c.name;
}

class CharSetMaps : public ::testing::TestWithParam<MapCase> {};

TEST_P(CharSetMaps, Translate) {
    const auto& c = GetParam();
    EXPECT_EQ(translate(static_cast<std::uint8_t>(c.designator), c.input), c.output);
    EXPECT_EQ(CharSets::find(static_cast<std::uint8_t>(c.designator))->size(), c.entries);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CharSetMaps,
    ::testing::Values(MapCase{"SpecialGraphicsTopCorners", '0', "lqk", "┌─┐", 31},
                      MapCase{"SpecialGraphicsBottomCorners", '0', "mqj", "└─┘", 31},
                      MapCase{"SpecialGraphicsSymbols", '0', "`a_~xA", "◆▒_·│A", 31},
                      MapCase{"British", 'A', "#a", "£a", 1},
                      MapCase{"Dutch", '4', "|]@[\\{}~", "f|¾ĳ½¨¼´", 9},
                      MapCase{"Finnish", '5', "[\\]^`{|}~", "ÄÖÅÜéäöåü", 9},
                      MapCase{"French", 'R', "#@[\\]{|}~", "£à°ç§éùè¨", 9},
                      MapCase{"FrenchCanadian", 'Q', "@[\\]^`{|}~", "àâçêîôéùèû", 10},
                      MapCase{"German", 'K', "@[\\]{|}~", "§ÄÖÜäöüß", 8},
                      MapCase{"Italian", 'Y', "#@[\\]`{|}~", "£§°çéùàòèì", 10},
                      MapCase{"NorwegianDanish", '6', "@[\\]^`{|}~", "ÄÆØÅÜäæøåü", 10},
                      MapCase{"Spanish", 'Z', "#@[\\]{|}~", "£§¡Ñ¿°ñç~", 8},
                      MapCase{"Swedish", '7', "@[\\]^`{|}~", "ÉÄÖÅÜéäöåü", 10},
                      MapCase{"Swiss", '=', "#@[\\]^_`{|}~", "ùàéçêîèôäöüû", 12}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace brisel
