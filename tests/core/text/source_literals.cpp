/*
 * Extracts the string literals from C++ source text, with their line numbers, and tells whether a
 * text contains Chinese. The Scanner walks the source once, and step picks a reader or skipper by
 * the next character. Pieces that the compiler would join are gathered in pending_; whitespace and
 * comments leave it open, while other code flushes it to the result list. holdsChinese works on
 * its own and decodes UTF-8 one code point at a time.
 */
#include "source_literals.h"

#include <cctype>
#include <cstdint>
#include <optional>

#include <unicode/utf8.h>

namespace nerim {
namespace {

// The cast matters because bytes of non-ASCII text can be negative as char, which isalnum does not
// accept.
bool isIdentifierChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

void appendUtf8(std::string& out, char32_t code) {
    char bytes[U8_MAX_LENGTH];
    std::int32_t length = 0;
    // The macro advances length as it writes, so it ends up as the byte count; U+4E2D, for
    // instance, takes three bytes.
    U8_APPEND_UNSAFE(bytes, length, static_cast<UChar32>(code));
    out.append(bytes, static_cast<std::size_t>(length));
}

// Meant for a single run, since run moves the collected literals out. It keeps just a view, so the
// source must outlive it.
class Scanner {
public:
    explicit Scanner(std::string_view source) : source_(source) {}

    std::vector<SourceLiteral> run() {
        while (at_ < source_.size()) {
            step();
        }
        // A literal at the very end has no following code to close it.
        flush();
        return std::move(literals_);
    }

private:
    bool startsWith(std::string_view text) const { return source_.substr(at_).starts_with(text); }

    // Moves past the end mark, or to the end of the source if there is none, which stops the main
    // loop.
    void skipTo(std::string_view end) {
        const auto found = source_.find(end, at_);
        at_ = found == std::string_view::npos ? source_.size() : found + end.size();
    }

    void flush() {
        if (pending_) {
            literals_.push_back(std::move(*pending_));
            pending_.reset();
        }
    }

    void append(std::string text, int line) {
        if (!pending_) {
            pending_ = SourceLiteral{{}, line};
        }
        pending_->text += text;
    }

    // Literals come in order, so the count goes on from the last one.
    int line() {
        // Counts just the part not yet seen, so repeated calls stay linear over the whole source.
        // Readers call it before moving at_, to get the line where the literal opens.
        for (; counted_ < at_; ++counted_) {
            line_ += source_[counted_] == '\n' ? 1 : 0;
        }
        return line_;
    }

    void step() {
        const char c = source_[at_];
        if (std::isspace(static_cast<unsigned char>(c)) != 0) {
            ++at_;
        } else if (startsWith("//")) {
            skipTo("\n");
        } else if (startsWith("/*")) {
            skipTo("*/");
        } else if (c == '"') {
            readQuoted();
        } else if (c == '\'') {
            flush();
            skipCharacter();
        } else if (isIdentifierChar(c)) {
            readWord();
        } else {
            // Punctuation such as a comma or semicolon separates literals, so the open one is
            // finished.
            flush();
            ++at_;
        }
    }

    void readWord() {
        const auto start = at_;
        // A number may contain quote marks, as in 1'000. Taken as the start of a character
        // literal, such a mark would swallow code up to the next quote.
        const bool number = std::isdigit(static_cast<unsigned char>(source_[at_])) != 0;
        while (at_ < source_.size() &&
               (isIdentifierChar(source_[at_]) ||
                // A digit separator stays inside the number.
                (number && source_[at_] == '\'' && at_ + 1 < source_.size() &&
                 isIdentifierChar(source_[at_ + 1])))) {
            ++at_;
        }
        const auto word = source_.substr(start, at_ - start);
        const char next = at_ < source_.size() ? source_[at_] : '\0';
        // A prefix counts only when the quote follows directly. In that case the open literal is
        // not flushed, so "a" u8"b" is still joined.
        const bool prefix = word == "u8" || word == "u" || word == "U" || word == "L";
        if (next == '"' &&
            (word == "R" || word == "u8R" || word == "uR" || word == "UR" || word == "LR")) {
            readRaw();
        } else if (next == '"' && prefix) {
            readQuoted();
        } else if (next == '\'' && prefix) {
            flush();
            skipCharacter();
        } else {
            flush();
        }
    }

    // Starts on the opening quote. A backslash takes the next character with it, so an escaped
    // quote does not end the literal early.
    void skipCharacter() {
        for (++at_; at_ < source_.size() && source_[at_] != '\''; ++at_) {
            if (source_[at_] == '\\') {
                ++at_;
            }
        }
        ++at_;
    }

    // Starts on the quote after the prefix. The text between it and the parenthesis is the
    // delimiter: for R"x(a)x" the closing mark is )x" and the content is a. Backslashes are kept
    // as they are, and an unterminated literal runs to the end of the source.
    void readRaw() {
        const int start = line();
        const auto open = source_.find('(', at_);
        if (open == std::string_view::npos) {
            at_ = source_.size();
            return;
        }
        const std::string close = ")" + std::string(source_.substr(at_ + 1, open - at_ - 1)) + "\"";
        const auto end = source_.find(close, open);
        const auto stop = end == std::string_view::npos ? source_.size() : end;
        append(std::string(source_.substr(open + 1, stop - open - 1)), start);
        at_ = end == std::string_view::npos ? source_.size() : end + close.size();
    }

    // Reads up to the given number of hex digits, stopping early at another character, and leaves
    // at_ behind the last one used. For a letter such as c the digit is 'c' - 'a' + 10 = 12.
    char32_t hexValue(std::size_t digits) {
        char32_t value = 0;
        for (std::size_t i = 0; i < digits && at_ < source_.size() &&
                                std::isxdigit(static_cast<unsigned char>(source_[at_])) != 0;
             ++i, ++at_) {
            const char d = source_[at_];
            value = value * 16 + static_cast<char32_t>(
                                     std::isdigit(d) != 0 ? d - '0' : std::tolower(d) - 'a' + 10);
        }
        return value;
    }

    void readQuoted() {
        const int start = line();
        std::string text;
        for (++at_; at_ < source_.size() && source_[at_] != '"';) {
            // A backslash that is the last character of the source has nothing to escape and is
            // kept as text.
            if (source_[at_] != '\\' || at_ + 1 == source_.size()) {
                text += source_[at_++];
                continue;
            }
            const char escape = source_[at_ + 1];
            // Both characters are passed before the switch, because hexValue reads its digits from
            // at_.
            at_ += 2;
            switch (escape) {
            case 'n':
                text += '\n';
                break;
            case 't':
                text += '\t';
                break;
            case 'r':
                text += '\r';
                break;
            case 'u':
                appendUtf8(text, hexValue(4));
                break;
            case 'U':
                appendUtf8(text, hexValue(8));
                break;
            case 'x':
                // Adds one raw byte, not a code point, so a UTF-8 sequence spelled as several \x
                // escapes comes together byte by byte.
                text += static_cast<char>(hexValue(2));
                break;
            default:
                text += escape;
            }
        }
        ++at_;
        append(std::move(text), start);
    }

    std::string_view source_;
    std::size_t at_ = 0;
    // Newlines before this position are already included in line_, which starts at 1.
    std::size_t counted_ = 0;
    int line_ = 1;
    // The literal that may still grow; it moves to literals_ when flush runs.
    std::optional<SourceLiteral> pending_;
    std::vector<SourceLiteral> literals_;
};

// The code point starting at `text[i]`, advancing i past it; a stray byte reads as itself.
char32_t nextCodePoint(std::string_view text, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(text[i++]);
    // The lead byte gives the number of continuation bytes, and the mask keeps its payload bits.
    // For E4 B8 AD there are two: E4 & 0F is 4, adding B8 gives 0x138, and adding AD gives 0x4E2D.
    const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    char32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int k = 0; k < extra && i < text.size(); ++k, ++i) {
        code = (code << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    }
    return code;
}

} // namespace

std::vector<SourceLiteral> sourceLiterals(std::string_view source) {
    return Scanner(source).run();
}

bool holdsChinese(std::string_view text) {
    // The loop has no step of its own because nextCodePoint moves i forward by at least one byte.
    for (std::size_t i = 0; i < text.size();) {
        const char32_t code = nextCodePoint(text, i);
        // The ranges cover ideographs, CJK punctuation and full-width forms, so a text whose one
        // such character is a full-width comma, U+FF0C, counts too. Japanese kana, from U+3040,
        // fall outside.
        if ((code >= 0x3400 && code <= 0x9FFF) || (code >= 0x3000 && code <= 0x303F) ||
            (code >= 0xFF00 && code <= 0xFFEF)) {
            return true;
        }
    }
    return false;
}

} // namespace nerim
