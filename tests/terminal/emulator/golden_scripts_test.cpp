// Golden scripts (golden/*.txt): bytes in, then the screen rows, the cursor and the replies.
// Each script also runs split into two blocks at every position, and byte by byte, which must
// give the same result and leave a sound screen.
#include <fstream>

#include <gtest/gtest.h>

#include <support/test_source_folder.h>

#include "emulator_harness.h"
#include "golden_script_file.h"

namespace brisel::testing {
namespace {

const std::vector<GoldenScript>& scripts() {
    // Read once, on the first call, and kept until the program ends, so the returned reference
    // stays valid.
    static const std::vector<GoldenScript> all =
        readGoldenScripts(nerim::test::testSourceFolder() / "golden");
    return all;
}

// What two runs of one script are compared by. An empty violation means that the screen invariants
// hold.
struct Result {
    std::vector<std::string> screen;
    std::pair<int, int> cursor;
    std::string replies;
    std::vector<std::string> titles;
    std::vector<std::string> history;
    std::string violation;
};

Result resultOf(const Harness& h) {
    std::vector<std::string> screen = h.screen();
    // Brings the screen into the form the scripts use: rows "ab", "", "" become just "ab".
    while (!screen.empty() && screen.back().empty()) {
        screen.pop_back();
    }
    return {std::move(screen),  h.cursor(),  h.delegate->replies,
            h.delegate->titles, h.history(), screenInvariantViolation(*h.terminal)};
}

/// The script fed in blocks that end at each of `splits`, then the rest.
Result run(const GoldenScript& g, const std::vector<std::size_t>& splits) {
    // Each run gets a fresh terminal, so nothing carries over between splits. The splits must
    // ascend and stay within the input, since they are used as substr offsets: "abcd" with {1, 3}
    // feeds "a", "bc" and "d".
    Harness h(g.cols, g.rows);
    const std::string_view input = g.input;
    std::size_t at = 0;
    for (const std::size_t split : splits) {
        h.feed(input.substr(at, split - at));
        at = split;
    }
    h.feed(input.substr(at));
    return resultOf(h);
}

void expectSame(const Result& parts, const Result& whole, const std::string& how) {
    EXPECT_EQ(parts.screen, whole.screen) << how;
    EXPECT_EQ(parts.cursor, whole.cursor) << how;
    EXPECT_EQ(parts.replies, whole.replies) << how;
    EXPECT_EQ(parts.titles, whole.titles) << how;
    EXPECT_EQ(parts.history, whole.history) << how;
    // Checked against empty rather than against the whole run, so a violation shared by both runs
    // still fails.
    EXPECT_EQ(parts.violation, "") << how;
}

class Golden : public ::testing::TestWithParam<GoldenScript> {
protected:
    // A fatal failure in SetUp keeps the test body from running, so a script with an error never
    // reaches run with sizes that were not read.
    void SetUp() override { ASSERT_EQ(GetParam().error, "") << GetParam().where; }
};

TEST_P(Golden, ScreenCursorAndReplies) {
    const GoldenScript& g = GetParam();
    const Result r = run(g, {});
    EXPECT_EQ(r.screen, g.screen) << g.where;
    EXPECT_EQ(r.cursor, std::make_pair(g.x, g.y)) << g.where;
    EXPECT_EQ(r.replies, g.replies) << g.where;
    // Titles have no field in the scripts; they are only compared between runs by expectSame.
    if (g.history) {
        EXPECT_EQ(r.history, *g.history) << g.where;
    }
    EXPECT_EQ(r.violation, "") << g.where;
}

TEST_P(Golden, SplitAtEveryPositionGivesTheSameResult) {
    const GoldenScript& g = GetParam();
    const Result whole = run(g, {});
    // Split 0 feeds an empty block before the whole input, which must change nothing. The script
    // is replayed once per byte, so long inputs cost quadratic time.
    for (std::size_t split = 0; split < g.input.size(); ++split) {
        expectSame(run(g, {split}), whole, g.where + ", split at " + std::to_string(split));
    }
}

TEST_P(Golden, ByteByByteGivesTheSameResult) {
    const GoldenScript& g = GetParam();
    std::vector<std::size_t> everyByte;
    // The last block is fed by run after the loop, so three bytes need only the splits 1 and 2.
    for (std::size_t i = 1; i < g.input.size(); ++i) {
        everyByte.push_back(i);
    }
    expectSame(run(g, everyByte), run(g, {}), g.where + ", byte by byte");
}

// The generator accepts only letters, digits and underscores in a name, which is why testNameOf
// maps everything else.
INSTANTIATE_TEST_SUITE_P(Emulator, Golden, ::testing::ValuesIn(scripts()),
                         [](const auto& info) { return info.param.name; });

// The reader's quoted strings: a fault here would change what every script feeds.
TEST(GoldenScriptFile, QuotedFieldsDecodeTheirEscapes) {
    struct Case {
        std::string_view field;
        std::optional<std::string> bytes;
    };
    // Raw literals leave the backslashes for decodeQuoted to handle. The expected value with a NUL
    // needs its explicit length of 6, or it would end at that byte.
    const Case cases[] = {
        {R"("plain")", "plain"},
        {R"("\e[1m\a\b\t\n\r")", "\x1b[1m\a\b\t\n\r"},
        {R"("\\ \" \x00\xfF")", std::string("\\ \" \0\xff", 6)},
        {"\"\xe4\xb8\x9c\"", "\xe4\xb8\x9c"},
        {R"("")", ""},
        {R"("\q")", std::nullopt},
        {R"("\x4")", std::nullopt},
        {R"("a"b")", std::nullopt},
        {R"("open)", std::nullopt},
        {R"(bare)", std::nullopt},
        {R"("trailing\")", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decodeQuoted(c.field), c.bytes) << c.field;
    }
}

// A script the reader cannot take fails under its own name instead of vanishing.
TEST(GoldenScriptFile, UnreadableScriptsCarryTheirError) {
    const auto dir = std::filesystem::path(::testing::TempDir()) / "golden_reader";
    std::filesystem::create_directories(dir);
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is read. The errors below quote line numbers of this text, so a line added here shifts them.
    std::ofstream(dir / "broken.txt") << "size 2x2\n"
                                         "[good]\nsize 3x1\ninput \"ab\"\nrow \"ab\"\ncursor 2 0\n"
                                         "[no cursor]\nsize 3x1\ninput \"a\"\n"
                                         "[bad escape]\nsize 3x1\ninput \"\\q\"\ncursor 0 0\n"
                                         "[good]\nsize 3x1\ninput \"\"\ncursor 0 0\n"
                                         "[blank row]\nsize 3x2\ninput \"a\"\nrow \"a\"\nrow \"\"\n"
                                         "cursor 1 0\n";
    const auto read = readGoldenScripts(dir);
    // Removed before the checks, because a failing ASSERT leaves the test at once.
    std::filesystem::remove_all(dir);
    // Five headers and the script made from the stray first line.
    ASSERT_EQ(read.size(), 6u);
    EXPECT_EQ(read[0].error, "a line before the first [name] at broken.txt:1");
    EXPECT_EQ(read[1].name, "broken_good");
    EXPECT_EQ(read[1].error, "");
    EXPECT_EQ(read[1].screen, (std::vector<std::string>{"ab"}));
    // Missing fields are found only when the script is closed, so this message has no line number.
    EXPECT_EQ(read[2].error, "no cursor");
    EXPECT_EQ(read[3].error, "input is not one quoted string at broken.txt:12");
    EXPECT_EQ(read[4].error, "a second script of this name at broken.txt:14");
    EXPECT_EQ(read[5].error, "trailing empty rows are left out");
}

} // namespace
} // namespace brisel::testing
