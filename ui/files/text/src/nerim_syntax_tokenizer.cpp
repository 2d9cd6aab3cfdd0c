/*
 * Cuts one line of text into coloured tokens, given as half-open byte ranges with a kind.
 * tokenizeLine chooses the route: one token for plain text, a whole-line verdict for Markdown, a
 * tag splitter for markup, and the rule-driven Scanner for the rest. Scanner steps by whole
 * characters from a grapheme cursor, so a token never ends inside one. No state passes between
 * lines, so each is judged by its own text.
 */
#include <string_view>

#include <unicode/uchar.h>

#include <ui/files/text/nerim_syntax.h>

#include "grapheme_cursor.h"

namespace nerim {
namespace {

using text_detail::codePointAt;
using text_detail::GraphemeCursor;
using K = NerimSyntaxTokenKind;

// ASCII answers without a property lookup; the same answers as ICU's.
bool isLetter(int c) {
    // Negative input fails this test and the one below, so it counts as no letter; the numeric and
    // white-space tests treat it alike.
    if (c >= 0 && c < 0x80) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }
    return c >= 0 && (U_GET_GC_MASK(c) & U_GC_L_MASK) != 0;
}
bool isNumeric(int c) {
    if (c >= 0 && c < 0x80) {
        return c >= '0' && c <= '9';
    }
    return c >= 0 && u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}
bool isWhiteSpace(int c) {
    if (c >= 0 && c < 0x80) {
        return c == ' ' || (c >= '\t' && c <= '\r');
    }
    return c >= 0 && u_isUWhiteSpace(c);
}

// One scan of a line by characters.
class Scanner {
public:
    Scanner(std::string_view line, const NerimSyntaxRules& rules)
        : line_(line), rules_(rules), cursor_(line) {}

    // Each scanOne call returns a position past the one it got, which is what ends the loop. The
    // tokens are moved out at the end, so a Scanner serves for a single run.
    NerimSyntaxTokens run() {
        tokens_.reserve(line_.size() / 8 + 1);
        std::size_t position = 0;
        while (position < line_.size()) {
            position = scanOne(position);
        }
        return std::move(tokens_);
    }

private:
    // A character equal to one ASCII byte.
    bool isChar(std::size_t begin, std::size_t end, char c) const {
        // Both length and byte must match: a quote joined with a combining mark forms a longer
        // character and does not count as a quote.
        return end == begin + 1 && line_[begin] == c;
    }
    // A one-byte character in ".xXabcdefABCDEF_", which continues a number.
    bool continuesNumber(std::size_t begin, std::size_t end) const {
        if (end != begin + 1) {
            return false;
        }
        const char c = line_[begin];
        return c == '.' || c == 'x' || c == 'X' || c == '_' || (c >= 'a' && c <= 'f') ||
               (c >= 'A' && c <= 'F');
    }
    bool isUnderscoreOrDollar(std::size_t begin, std::size_t end) const {
        return end == begin + 1 && (line_[begin] == '_' || line_[begin] == '$');
    }
    // Whether the prefix starts at `position` and ends on a character boundary.
    bool startsWith(std::size_t position, std::string_view prefix) {
        // Reading prefix[0] requires a non-empty prefix. The first-byte test rejects most
        // positions before any substring is compared.
        if (line_[position] != prefix[0] || line_.substr(position, prefix.size()) != prefix) {
            return false;
        }
        std::size_t at = position;
        // Walks whole characters across the prefix. If its last byte is part of a longer
        // character, the walk overshoots and the match fails.
        while (at < position + prefix.size()) {
            at = cursor_.next(at);
        }
        return at == position + prefix.size();
    }

    std::size_t scanOne(std::size_t position) {
        // Comments are tested first because they take the rest of the line. Inside a string the
        // prefixes are not seen, since scanString consumes it in one go: "a // b" in quotes stays
        // a string.
        for (const auto prefix : rules_.commentPrefixes) {
            if (startsWith(position, prefix)) {
                appendSyntaxToken(tokens_, position, line_.size(), K::comment);
                return line_.size();
            }
        }
        const auto end = cursor_.next(position);
        for (const auto quote : rules_.quotes) {
            if (isChar(position, end, quote)) {
                return scanString(position, end, quote);
            }
        }
        const auto first = codePointAt(line_, position);
        // "0x1F" and "3.14" are each one number. "10px" splits into the number "10" and the word
        // "px", as "p" does not continue a number.
        if (isNumeric(first)) {
            return scanRun(position, end, K::number, [this](std::size_t b, std::size_t e) {
                return isNumeric(codePointAt(line_, b)) || continuesNumber(b, e);
            });
        }
        // Digits may continue a word but not start one, so "utf8" is a single word.
        if (isLetter(first) || isUnderscoreOrDollar(position, end)) {
            const auto wordEnd =
                scanRun(position, end, K::plain, [this](std::size_t b, std::size_t e) {
                    const auto c = codePointAt(line_, b);
                    return isLetter(c) || isNumeric(c) || isUnderscoreOrDollar(b, e);
                });
            return wordEnd;
        }
        // Also takes characters no test recognised, one at a time, so the scan moves on.
        appendSyntaxToken(tokens_, position, end, isWhiteSpace(first) ? K::plain : K::punctuation);
        return end;
    }

    // Returns the position after the closing quote, or the line's end if the string is not closed.
    std::size_t scanString(std::size_t begin, std::size_t afterQuote, char quote) {
        bool escaped = false;
        std::size_t position = afterQuote;
        while (position < line_.size()) {
            const auto end = cursor_.next(position);
            if (isChar(position, end, quote) && !escaped) {
                position = end;
                break;
            }
            // A backslash toggles the flag and any other character clears it. In "a\"b" the middle
            // quote is escaped and the last one closes; after two backslashes a quote closes
            // again.
            escaped = isChar(position, end, '\\') ? !escaped : false;
            position = end;
        }
        appendSyntaxToken(tokens_, begin, position, K::string);
        return position;
    }

    // Extends a run whose first character the caller has already accepted; the predicate sees just
    // the later ones. K::plain marks a word, whose final kind is looked up once its end is known.
    template <class P>
    std::size_t scanRun(std::size_t begin, std::size_t end, K kind, P continues) {
        std::size_t position = end;
        while (position < line_.size()) {
            const auto next = cursor_.next(position);
            if (!continues(position, next)) {
                break;
            }
            position = next;
        }
        if (kind == K::plain) {
            kind = wordKind(line_.substr(begin, position - begin));
        }
        appendSyntaxToken(tokens_, begin, position, kind);
        return position;
    }

    // The first set that holds the word decides, so keywords win over literals and literals over
    // types.
    K wordKind(std::string_view word) const {
        if (rules_.keywords.contains(word)) {
            return K::keyword;
        }
        if (rules_.literals.contains(word)) {
            return K::literal;
        }
        if (rules_.types.contains(word)) {
            return K::type;
        }
        return K::plain;
    }

    // The line is borrowed and must outlive the scan; the tokens hold offsets, not views.
    std::string_view line_;
    const NerimSyntaxRules& rules_;
    GraphemeCursor cursor_;
    NerimSyntaxTokens tokens_;
};

NerimSyntaxTokens markdownLine(std::string_view line) {
    if (line.empty()) {
        return {{0, 0, K::plain}};
    }
    // Indentation is skipped for the test but stays in the token, so "  # Title" is a heading from
    // byte 0. A line of blanks alone gives an empty rest and stays plain.
    const auto start = line.find_first_not_of(" \t");
    const auto rest = start == std::string_view::npos ? std::string_view{} : line.substr(start);
    auto kind = K::plain;
    if (rest.starts_with('#')) {
        kind = K::heading;
    } else if (rest.starts_with('>')) {
        kind = K::comment;
    } else if (rest.starts_with("```") || rest.starts_with("~~~")) {
        kind = K::keyword;
    }
    return {{0, line.size(), kind}};
}

// For "<b>hi</b>" the brackets become punctuation, "b" and "/b" attributes, and "hi" plain text.
NerimSyntaxTokens markupLine(std::string_view line) {
    const auto first = line.find_first_not_of(" \t");
    if (first != std::string_view::npos && line.substr(first).starts_with("<!--")) {
        return {{0, line.size(), K::comment}};
    }
    NerimSyntaxTokens tokens;
    GraphemeCursor cursor(line);
    std::size_t bufferStart = 0;
    bool inTag = false;
    std::size_t position = 0;
    while (position < line.size()) {
        const auto end = cursor.next(position);
        const bool single = end == position + 1;
        if (single && (line[position] == '<' || line[position] == '>')) {
            const bool opening = line[position] == '<';
            if (bufferStart < position) {
                // Text before a ">" counts as attribute even with no "<" on this line, which
                // covers a tag opened on an earlier line.
                tokens.push_back(
                    {bufferStart, position, inTag || !opening ? K::attribute : K::plain});
            }
            inTag = opening;
            tokens.push_back({position, end, K::punctuation});
            bufferStart = end;
        }
        position = end;
    }
    // Flushes what follows the last bracket; in a tag left open it is still attribute text.
    if (bufferStart < line.size()) {
        tokens.push_back({bufferStart, line.size(), inTag ? K::attribute : K::plain});
    }
    return tokens;
}

} // namespace

// Joins a token to the previous one when kind and position meet, so callers must append from left
// to right. "x = y" gives "x ", "=" and " y", because blanks are plain like the words beside them.
void appendSyntaxToken(NerimSyntaxTokens& tokens, std::size_t begin, std::size_t end,
                       NerimSyntaxTokenKind kind) {
    if (begin == end) {
        return;
    }
    if (!tokens.empty() && tokens.back().kind == kind && tokens.back().end == begin) {
        tokens.back().end = end;
        return;
    }
    tokens.push_back({begin, end, kind});
}

NerimSyntaxTokens tokenizeLine(std::string_view line, NerimSyntaxLanguage language) {
    switch (language) {
    case NerimSyntaxLanguage::plainText:
        return {{0, line.size(), K::plain}};
    case NerimSyntaxLanguage::markdown:
        return markdownLine(line);
    case NerimSyntaxLanguage::html:
        return markupLine(line);
    default:
        return Scanner(line, syntaxRules(language)).run();
    }
}

} // namespace nerim
