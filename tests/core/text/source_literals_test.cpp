/*
 * Checks the scanner that later key checks rely on. Each case feeds a snippet of C++ source to
 * sourceLiterals and compares the texts, in order, with what a compiler would produce after
 * joining and unescaping. A second test pins down which characters count as Chinese.
 */
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "source_literals.h"

namespace nerim {
namespace {

struct LiteralCase {
    const char* name;
    const char* source;
    std::vector<std::string> texts;

    // Failure output shows this name, since the suite is instantiated without a name generator.
    friend void PrintTo(const LiteralCase& c, std::ostream* out) { *out << c.name; }
};

class SourceLiteralsTest : public ::testing::TestWithParam<LiteralCase> {};

TEST_P(SourceLiteralsTest, FindsTheTextsTheCompilerSees) {
    const auto& c = GetParam();
    std::vector<std::string> texts;
    for (const auto& literal : sourceLiterals(c.source)) {
        texts.push_back(literal.text);
    }
    // Comparing whole vectors also catches a literal too many, such as one taken from a comment.
    EXPECT_EQ(texts, c.texts);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SourceLiteralsTest,
    ::testing::Values(
        LiteralCase{"adjacentJoined", "f(\"未找到\"\n   \"私钥\", 1);", {"未找到私钥"}},
        LiteralCase{"commentBetweenJoined", "x = \"甲\" /* c */ \"乙\" // d\n \"丙\";", {"甲乙丙"}},
        LiteralCase{"commaSeparates", "{\"甲\", \"乙\"}", {"甲", "乙"}},
        LiteralCase{"macroSeparates", "\"%\" PRIu64 \"个\"", {"%", "个"}},
        LiteralCase{"commentsIgnored", "// \"注释\"\n/* \"注释\" */ y = \"正文\";", {"正文"}},
        LiteralCase{"quoteCharacterOpensNothing", "c == '\"' ? \"是\" : \"否\"", {"是", "否"}},
        LiteralCase{"digitSeparator", "n = 1'048'576; s = \"大小\";", {"大小"}},
        LiteralCase{"prefixedCharacter", "u8'a'; u'\"'; \"后\"", {"后"}},
        LiteralCase{"rawString", "R\"x(a \"引\" )b)x\"", {"a \"引\" )b"}},
        LiteralCase{"prefixedString", "u8\"前\" \"后\"", {"前后"}},
        LiteralCase{"escapes", "\"\\u201c键\\u201d\\n\\\"\"", {"\u201c键\u201d\n\""}}));

// Curly quotes and the ellipsis lie in general punctuation, outside the CJK blocks, so typographic
// English does not count.
TEST(HoldsChineseTest, HanAndFullWidthPunctuationCount) {
    EXPECT_TRUE(holdsChinese("SSH 连接超时"));
    EXPECT_TRUE(holdsChinese("，"));
    EXPECT_TRUE(holdsChinese("「"));
    EXPECT_FALSE(holdsChinese("\u201cRe-import\u201d \u2026"));
    EXPECT_FALSE(holdsChinese("plain"));
}

} // namespace
} // namespace nerim
