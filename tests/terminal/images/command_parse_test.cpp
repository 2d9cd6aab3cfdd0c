// The bytes after "G" in, the keys and the payload out.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <support/case_names.h>
#include <terminal/images/kitty_graphics_control.h>

namespace brisel {
namespace {

using nerim::test::PrintTo; // NOLINT(misc-unused-using-decls)

// Runs KittyGraphicsControl::parse on one raw command body at a time and compares the resulting
// control and payload with the case's expectation. A ParseCase pairs the body with an optional
// function that edits a default control, and CommandParse applies the same test to each row.
// Covering another parsing rule therefore takes just a new row in the table. The cases share no
// state.
struct ParseCase {
    // Becomes part of the gtest test name, so it must be unique in the table and use just letters,
    // digits and underscores.
    const char* name;
    std::string body;
    std::function<void(KittyGraphicsControl&)> expect; // changes from the defaults
    std::string payload;
};

class CommandParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CommandParse, GivesTheKeysAndThePayload) {
    const ParseCase& c = GetParam();
    const auto bytes = reinterpret_cast<const std::uint8_t*>(c.body.data());
    const KittyGraphicsCommand command =
        KittyGraphicsControl::parse(ByteSpan(bytes, c.body.size()));
    // Starting from a default control means the comparison also catches a key that altered a field
    // the case does not name.
    KittyGraphicsControl expected;
    // A nullptr in the table gives an empty std::function, and calling that would throw; such
    // cases expect plain defaults.
    if (c.expect) {
        c.expect(expected);
    }
    EXPECT_EQ(command.control, expected);
    EXPECT_EQ(std::string(command.payload.begin(), command.payload.end()), c.payload);
}

// Ids and other integers have different limits. An id is accepted up to 4294967295 (2^32 - 1),
// while 0, -5 and 4294967296 leave it absent; H goes down to the smallest signed 64-bit value. The
// number must fill the whole value, so 12a, 0x10 and a leading space keep the default, yet a
// single plus sign is accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandParse,
    ::testing::Values(
        ParseCase{"TransmitAndDisplayPng", "a=T,f=100,i=7;AAAA",
                  [](auto& c) {
                      c.action = 'T';
                      c.format = 100;
                      c.imageId = 7;
                  },
                  "AAAA"},
        ParseCase{"OnlyTheFirstSemicolonSeparates", "a=q,i=1,s=1,v=1;QUFB;x",
                  [](auto& c) {
                      // The keys end at the first semicolon, after v=1; the second one stays in
                      // the payload as an ordinary byte.
                      c.action = 'q';
                      c.imageId = 1;
                      c.width = 1;
                      c.height = 1;
                  },
                  "QUFB;x"},
        ParseCase{"IdZeroIsAbsent", "i=0", nullptr, ""},
        ParseCase{"IdPlusZeroIsAbsent", "i=+0", nullptr, ""},
        ParseCase{"IdMinusZeroIsAbsent", "i=-0", nullptr, ""},
        ParseCase{"IdZerosAreAbsent", "i=000", nullptr, ""},
        ParseCase{"NegativeIdIsAbsent", "i=-5", nullptr, ""},
        ParseCase{"IdPast32BitsIsAbsent", "i=4294967296", nullptr, ""},
        ParseCase{"LargestId", "i=4294967295", [](auto& c) { c.imageId = 4294967295u; }, ""},
        ParseCase{"TrailingLetterKeepsTheDefault", "s=12a", nullptr, ""},
        ParseCase{"SpaceKeepsTheDefault", "s= 12", nullptr, ""},
        ParseCase{"PlusSign", "s=+12", [](auto& c) { c.width = 12; }, ""},
        ParseCase{"TwentyDigitsOverflow", "s=12345678901234567890", nullptr, ""},
        ParseCase{"LoneSign", "s=-", nullptr, ""}, ParseCase{"DoubleSign", "s=--3", nullptr, ""},
        ParseCase{"HexIsNotANumber", "s=0x10", nullptr, ""},
        ParseCase{"SmallestInteger", "H=-9223372036854775808",
                  [](auto& c) { c.offsetH = std::numeric_limits<std::int64_t>::min(); }, ""},
        ParseCase{"NegativeOffset", "H=-2", [](auto& c) { c.offsetH = -2; }, ""},
        ParseCase{"EmptyFormatIs32", "f=", nullptr, ""},
        ParseCase{"EmptyActionIsTransmit", "a=", nullptr, ""},
        ParseCase{"EmptyCompressionIsNone", "o=", nullptr, ""},
        ParseCase{"OnlyTheFirstCharacterCounts", "a=Tq", [](auto& c) { c.action = 'T'; }, ""},
        ParseCase{"FileMediumIsNeverChunked", "t=f,m=1", [](auto& c) { c.transmission = 'f'; }, ""},
        ParseCase{"DirectMediumIsChunked", "m=1", [](auto& c) { c.more = 1; }, ""},
        ParseCase{"EmptyItemsAndTrailingComma", "a=p,,i=2,",
                  [](auto& c) {
                      // The body splits into four items, a=p, an empty one, i=2 and another empty
                      // one; the empty ones neither fail the command nor stop the parsing.
                      c.action = 'p';
                      c.imageId = 2;
                  },
                  ""},
        ParseCase{"UnknownAndMalformedItemsAddNothing", "foo=1,=3,x", nullptr, ""},
        ParseCase{"NonAsciiValueDropsTheItem", "a=\xc3\xa9", nullptr, ""},
        ParseCase{"NonAsciiKeyDropsTheItem", "\xc3\xa9=1,i=3", [](auto& c) { c.imageId = 3; }, ""},
        ParseCase{"LastKeyWins", "q=2,q=1", [](auto& c) { c.suppressResponses = 1; }, ""},
        ParseCase{"KeysAreCaseSensitive",
                  "i=1,I=2,p=3,P=4,q=1,Q=5,s=6,S=7,o=z,O=8,x=9,X=10,y=11,"
                  "Y=12,c=13,C=14",
                  [](auto& c) {
                      // The two cases of a letter carry different values, so a mix-up shows: s=6
                      // is the width, S=7 the data size.
                      c.imageId = 1;
                      c.imageNumber = 2;
                      c.placementId = 3;
                      c.parentImageId = 4;
                      c.suppressResponses = 1;
                      c.parentPlacementId = 5;
                      c.width = 6;
                      c.dataSize = 7;
                      c.compression = 'z';
                      c.dataOffset = 8;
                      c.cropX = 9;
                      c.pixelOffsetX = 10;
                      c.cropY = 11;
                      c.pixelOffsetY = 12;
                      c.columns = 13;
                      c.cursorPolicy = 14;
                  },
                  ""},
        ParseCase{"ValueKeepsFurtherEquals", "d=a=b", [](auto& c) { c.deleteMode = 'a'; }, ""},
        ParseCase{"EmptyBodyIsAllDefaults", "", nullptr, ""},
        ParseCase{"SemicolonAloneGivesAnEmptyPayload", ";", nullptr, ""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace brisel
