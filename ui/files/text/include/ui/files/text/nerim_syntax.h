#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace nerim {

// The language of a file for colouring, chosen from its name.
enum class NerimSyntaxLanguage {
    swift,
    python,
    javascript,
    typescript,
    json,
    shell,
    markdown,
    yaml,
    html,
    css,
    c,
    cpp,
    rust,
    go,
    plainText
};

enum class NerimSyntaxTokenKind : std::uint8_t {
    plain,
    keyword,
    comment,
    string,
    number,
    literal,
    type,
    punctuation,
    heading,
    attribute
};

// One token as a byte range of its line; the ranges of a line's tokens, in order, cover the
// line exactly.
struct NerimSyntaxToken {
    std::size_t begin = 0;
    std::size_t end = 0;
    NerimSyntaxTokenKind kind = NerimSyntaxTokenKind::plain;

    std::string_view text(std::string_view line) const { return line.substr(begin, end - begin); }
    friend bool operator==(const NerimSyntaxToken&, const NerimSyntaxToken&) = default;
};

using NerimSyntaxTokens = std::vector<NerimSyntaxToken>;

// The scanning rules of one language. Words match exactly, case-sensitively.
struct NerimSyntaxRules {
    std::unordered_set<std::string_view> keywords;
    std::unordered_set<std::string_view> literals;
    std::unordered_set<std::string_view> types;
    std::vector<std::string_view> commentPrefixes;
    std::vector<char> quotes;
};

// Pure functions; any thread. The rules are built once per language on first use.
NerimSyntaxLanguage syntaxLanguageForFileName(std::string_view nameOrPath);
const NerimSyntaxRules& syntaxRules(NerimSyntaxLanguage language);
// The words of a space-separated list; empty pieces dropped.
std::unordered_set<std::string_view> syntaxWordSet(std::string_view words);
// The tokens of one line (UTF-8, without its line break). Linear in the line's length.
NerimSyntaxTokens tokenizeLine(std::string_view line, NerimSyntaxLanguage language);
// Adds a token to the end of the list: an empty one is dropped, one of the last token's kind
// extends that token.
void appendSyntaxToken(NerimSyntaxTokens& tokens, std::size_t begin, std::size_t end,
                       NerimSyntaxTokenKind kind);

} // namespace nerim
