/*
 * Checks the syntax colouring of single lines: how a line is cut into tokens, which language a
 * file name selects, and the word lists and styles behind them. The tokenizer cases turn the token
 * list into one string, so a case compares kinds, texts and boundaries at once. Each line is
 * tokenized by itself, with no state carried in from a line before. The name cases cover the step
 * that comes earlier, from a path to a language, and the helpers that find its last component and
 * extension.
 */
#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ui/files/text/nerim_syntax.h>
#include <ui/files/text/nerim_syntax_style.h>
#include <ui/files/text/remote_file_names.h>

namespace nerim {
namespace {

using L = NerimSyntaxLanguage;

const char* kindName(NerimSyntaxTokenKind kind) {
    // Indexed by the numeric value of the kind, so the order must match the enum's. A kind added
    // to the enum needs a name at the same position, or the lookup goes wrong or runs past the
    // end.
    static constexpr const char* names[] = {"plain",   "keyword",  "comment", "string",
                                            "number",  "literal",  "type",    "punctuation",
                                            "heading", "attribute"};
    return names[static_cast<int>(kind)];
}

// The tokens as "kind:text" joined by "|".
std::string tokens(std::string_view line, L language) {
    std::string out;
    for (const auto& token : tokenizeLine(line, language)) {
        // The bar goes before later tokens only. An empty token list thus gives "", while one
        // plain token without text gives "plain:", and the cases for empty lines rely on that
        // difference.
        if (!out.empty()) {
            out += '|';
        }
        out += kindName(token.kind);
        out += ':';
        // The text is obtained from the line passed in, so this must be the same line that was
        // tokenized.
        out += token.text(line);
    }
    return out;
}

// In the expected string the first colon after a bar ends the kind and the rest is text:
// "punctuation::" is a punctuation token holding ":".
struct TokenCase {
    const char* name;
    L language;
    std::string line;
    std::string expected;
};

// Lets GoogleTest print the case by its name in place of a dump of the struct's bytes.
std::ostream& operator<<(std::ostream& out, const TokenCase& c) {
    return out << c.name;
}

class Tokenizer : public ::testing::TestWithParam<TokenCase> {};

// "let x = nil" shows the joining rule: the keyword ends at the space, then " x " forms one plain
// token, since white space and an ordinary word are both plain. "=" stands alone, and the space
// after it is plain again.
TEST_P(Tokenizer, SplitsTheLine) {
    const auto& c = GetParam();
    // The line is added to the failure message because the case name alone does not show the
    // input.
    EXPECT_EQ(tokens(c.line, c.language), c.expected) << c.line;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, Tokenizer,
    ::testing::Values(
        TokenCase{"SwiftLet", L::swift, "let x = nil",
                  "keyword:let|plain: x |punctuation:=|plain: |literal:nil"},
        TokenCase{"PythonHexNumber", L::python, "0x1F", "number:0x1F"},
        TokenCase{"PythonExponent", L::python, "1.5e3", "number:1.5e3"},
        TokenCase{"NumberTakesHexLetters", L::python, "12abc", "number:12abc"},
        TokenCase{"NumberThenWord", L::python, "12px", "number:12|plain:px"},
        TokenCase{"LeadingDot", L::python, ".5", "punctuation:.|number:5"},
        TokenCase{"EscapedQuoteStaysOpen", L::python, R"("a\"b" c)", R"(string:"a\"b"|plain: c)"},
        TokenCase{"DoubleBackslashCloses", L::python, R"("a\\"b)", R"(string:"a\\"|plain:b)"},
        TokenCase{"UnclosedStringRunsToTheEnd", L::python, R"(x = "abc)",
                  R"(plain:x |punctuation:=|plain: |string:"abc)"},
        TokenCase{"QuoteAtTheEnd", L::python, "x\"", "plain:x|string:\""},
        TokenCase{"TouchingStringsFuse", L::python, R"("a""b")", R"(string:"a""b")"},
        TokenCase{"CInclude", L::c, "#include <stdio.h>", "comment:#include <stdio.h>"},
        TokenCase{"CNull", L::c, "p = NULL", "plain:p |punctuation:=|plain: |literal:NULL"},
        TokenCase{"CppNullptr", L::cpp, "nullptr", "literal:nullptr"},
        TokenCase{"HashInsideAString", L::cpp, R"(s = "#x")",
                  R"(plain:s |punctuation:=|plain: |string:"#x")"},
        TokenCase{"CppKeywordsAndTypes", L::cpp, "template <class T> int",
                  "keyword:template|plain: |punctuation:<|keyword:class|plain: T|punctuation:>|"
                  "plain: |type:int"},
        TokenCase{"JSONLiterals", L::json, "[true, false, null]",
                  "punctuation:[|literal:true|punctuation:,|plain: |literal:false|punctuation:,|"
                  "plain: |literal:null|punctuation:]"},
        TokenCase{"JSONKey", L::json, R"("key": 1)",
                  R"(string:"key"|punctuation::|plain: |number:1)"},
        TokenCase{"JSONApostrophes", L::json, "'a'", "punctuation:'|plain:a|punctuation:'"},
        TokenCase{"YAMLLiterals", L::yaml, "yes no on off",
                  "literal:yes|plain: |literal:no|plain: |literal:on|plain: |literal:off"},
        TokenCase{"YAMLComment", L::yaml, "a: 1 # note",
                  "plain:a|punctuation::|plain: |number:1|plain: |comment:# note"},
        TokenCase{"PythonTrueIsPlain", L::python, "True False", "plain:True False"},
        TokenCase{"PythonNone", L::python, "None", "literal:None"},
        TokenCase{"RustApostropheToTheEnd", L::rust, "'a b", "string:'a b"},
        TokenCase{"RustApostropheClosed", L::rust, "'a' b", "string:'a'|plain: b"},
        TokenCase{"DollarWord", L::shell, "$HOME", "plain:$HOME"},
        TokenCase{"DollarWordInJavaScript", L::javascript, "$el.x",
                  "plain:$el|punctuation:.|plain:x"},
        TokenCase{"SwiftIfKeyword", L::swift, "if", "keyword:if"},
        TokenCase{"SwiftCapitalIfPlain", L::swift, "If", "plain:If"},
        TokenCase{"BlockCommentIsPunctuation", L::c, "/* x */",
                  "punctuation:/*|plain: x |punctuation:*/"},
        TokenCase{"TypeScriptAddition", L::typescript, "interface A", "keyword:interface|plain: A"},
        TokenCase{"GoBackquote", L::go, "`raw`", "string:`raw`"},
        TokenCase{"UnicodeLetters", L::swift, "let na\xC3\xAFve",
                  "keyword:let|plain: na\xC3\xAFve"},
        TokenCase{"CombiningMarkJoinsItsLetter", L::swift, "e\xCC\x81x = 1",
                  "plain:e\xCC\x81x |punctuation:=|plain: |number:1"},
        TokenCase{"QuoteWithCombiningMarkOpensNothing", L::swift, "\"\xCC\x81",
                  "punctuation:\"\xCC\x81"},
        TokenCase{"ArabicIndicDigits", L::swift, "\xD9\xA3\xD9\xA4", "number:\xD9\xA3\xD9\xA4"},
        TokenCase{"NoBreakSpaceIsWhiteSpace", L::swift,
                  "a\xC2\xA0=", "plain:a\xC2\xA0|punctuation:="},
        TokenCase{"MarkdownIndentedHeading", L::markdown, "   ## Title", "heading:   ## Title"},
        TokenCase{"MarkdownQuote", L::markdown, "> quoted", "comment:> quoted"},
        TokenCase{"MarkdownFenceWithLanguage", L::markdown, "```swift", "keyword:```swift"},
        TokenCase{"MarkdownTildeFence", L::markdown, "~~~", "keyword:~~~"},
        TokenCase{"MarkdownListItem", L::markdown, "- item", "plain:- item"},
        TokenCase{"HTMLLink", L::html, "<a href=x>link</a>",
                  "punctuation:<|attribute:a href=x|punctuation:>|plain:link|punctuation:<|"
                  "attribute:/a|punctuation:>"},
        TokenCase{"HTMLComment", L::html, "  <!-- note -->", "comment:  <!-- note -->"},
        TokenCase{"HTMLLoneBracket", L::html, "a > b", "attribute:a |punctuation:>|plain: b"},
        TokenCase{"HTMLBracketsDoNotMerge", L::html, "<<", "punctuation:<|punctuation:<"},
        TokenCase{"EmptyPlainText", L::plainText, "", "plain:"},
        TokenCase{"EmptyMarkdown", L::markdown, "", "plain:"},
        TokenCase{"EmptySwift", L::swift, "", ""}, TokenCase{"EmptyHTML", L::html, "", ""},
        TokenCase{"PlainTextWholeLine", L::plainText, "let x = 1", "plain:let x = 1"}),
    [](const auto& info) { return std::string(info.param.name); });

// The name is both the input and the source of the test's name, so it may contain slashes and dots
// that GoogleTest does not accept.
struct NameCase {
    const char* name;
    L language;
    // A friend defined here is found by argument-dependent lookup, so GoogleTest prints the file
    // name and not the raw bytes of the struct.
    friend void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }
};

class LanguageForName : public ::testing::TestWithParam<NameCase> {};

// The folders before the last component must not matter: "/a.d/b" has a dot in its folder but no
// extension, and falls back to plain text.
TEST_P(LanguageForName, FollowsTheLastComponent) {
    EXPECT_EQ(syntaxLanguageForFileName(GetParam().name), GetParam().language) << GetParam().name;
}

// Whole names such as Makefile and Dockerfile are matched without regard to case, as extensions
// are. The match covers the full name: "Dockerfile.dev" is judged by "dev" and ends as plain text.
// ".json" has no extension, because its only dot comes first.
INSTANTIATE_TEST_SUITE_P(
    Names, LanguageForName,
    ::testing::Values(NameCase{"Makefile", L::shell}, NameCase{"DOCKERFILE", L::shell},
                      NameCase{"/srv/app/Dockerfile", L::shell},
                      NameCase{"Dockerfile.dev", L::plainText}, NameCase{"README", L::plainText},
                      NameCase{"Main.SWIFT", L::swift}, NameCase{"view.h", L::c},
                      NameCase{"view.m", L::c}, NameCase{"view.mm", L::cpp},
                      NameCase{"data.jsonl", L::json}, NameCase{"App.vue", L::html},
                      NameCase{"/a.d/b", L::plainText}, NameCase{".json", L::plainText}),
    [](const auto& info) {
        // Replaces what a test name may not contain, so "/srv/app/Dockerfile" becomes
        // "_srv_app_Dockerfile". Two inputs that differ just in such characters would collide, and
        // GoogleTest requires unique names.
        std::string name;
        for (const char c : std::string_view(info.param.name)) {
            // The cast matters where char is signed: isalnum is undefined for negative values
            // other than EOF.
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

TEST(RemoteFileNames, ComponentAndExtension) {
    // A trailing separator is ignored, but a path made of the root alone keeps its "/", so that it
    // does not look like the empty path.
    EXPECT_EQ(lastPathComponent("/srv/app/"), "app");
    EXPECT_EQ(lastPathComponent("/"), "/");
    EXPECT_EQ(lastPathComponent(""), "");
    EXPECT_EQ(lastPathComponent("name"), "name");
    // A leading dot marks a hidden name and starts no extension. With a second dot, as in ".a.b",
    // the part after the last one counts, and a dot at the end gives an empty extension.
    EXPECT_EQ(pathExtension(".gitignore"), "");
    EXPECT_EQ(pathExtension("a.tar.gz"), "gz");
    EXPECT_EQ(pathExtension("/x.d/README"), "");
    EXPECT_EQ(pathExtension("a."), "");
    EXPECT_EQ(pathExtension(".a.b"), "b");
}

// Every word list of the table is stored exactly: spot checks of the counts.
TEST(SyntaxRules, WordListsHaveTheirSizes) {
    // A count catches a word lost, or one that repeats another and so vanishes in the set, but not
    // a misspelt one. Adding a word to one of these lists means changing its number here.
    EXPECT_EQ(syntaxRules(L::swift).keywords.size(), 50u);
    EXPECT_EQ(syntaxRules(L::typescript).keywords.size(), 55u);
    EXPECT_EQ(syntaxRules(L::cpp).keywords.size(), 46u);
    EXPECT_EQ(syntaxRules(L::rust).types.size(), 18u);
    EXPECT_EQ(syntaxRules(L::go).types.size(), 20u);
    EXPECT_EQ(syntaxRules(L::javascript).literals.size(), 7u);
    // Markdown lines are coloured by their form, such as a heading or a fence, and need no
    // keywords.
    EXPECT_TRUE(syntaxRules(L::markdown).keywords.empty());
    // Runs of spaces count as one separator and outer spaces yield no empty word. The set holds
    // string_views, which own no characters; the literal passed in lives as long as the program.
    EXPECT_EQ(syntaxWordSet(" a  b "), (std::unordered_set<std::string_view>{"a", "b"}));
}

TEST(SyntaxStyle, PlainKeepsTheTextColourAndHeadingsAreBold) {
    // Plain text follows the colour of the surrounding text, whereas a keyword, checked last, has
    // a colour of its own.
    EXPECT_TRUE(nerimSyntaxStyle(NerimSyntaxTokenKind::plain).usesTextColour);
    EXPECT_TRUE(nerimSyntaxStyle(NerimSyntaxTokenKind::heading).bold);
    // 0.72 has no exact binary form, so the comparison allows a few units of rounding in the last
    // place.
    EXPECT_DOUBLE_EQ(nerimSyntaxStyle(NerimSyntaxTokenKind::comment).colour.opacity, 0.72);
    EXPECT_FALSE(nerimSyntaxStyle(NerimSyntaxTokenKind::keyword).usesTextColour);
}

} // namespace
} // namespace nerim
