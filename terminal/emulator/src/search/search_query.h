#pragma once

// A search term made ready for one operation: the plain term in its normalized form, or the
// compiled expression with one matcher that every line reuses.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <terminal/emulator/search_engine.h>

namespace brisel {

/// The canonical decomposition of `text`, case-folded when `caseless`, segment by segment.
SearchLineText::Folded foldedForm(std::u16string_view text, bool caseless);
std::u16string utf16Of(std::string_view utf8);
std::string utf8Of(std::u16string_view utf16);

/// A range of a line's text, in UTF-16 units.
struct TextRange {
    std::int32_t start = 0;
    std::int32_t end = 0;
};

class SearchQuery {
public:
    /// Ticks of the expression engine (each some thousand steps) one search operation may
    /// spend matching; past them every match is no match. Work, not wall time, so a loaded
    /// machine does not cut an ordinary search short.
    static constexpr std::int32_t regexTickBudget = 400;

    SearchQuery(std::string_view term, const std::optional<SearchOptions>& options);

    const std::string& term() const { return term_; }
    bool regex() const { return regex_; }
    bool wholeWord() const { return wholeWord_; }

    /// The first match at or after `from` (forward) or the last one that ends by `from`
    /// (backward) for which `accept` holds; a plain search goes on past rejected occurrences,
    /// an expression stops at its first match.
    template <typename Accept>
    std::optional<TextRange> find(SearchLineText& line, std::int32_t from, bool backward,
                                  Accept&& accept);
    /// The text the last expression match covered.
    std::string matchedText(const SearchLineText& line, TextRange range) const;

private:
    std::optional<TextRange> findPlain(SearchLineText& line, std::int32_t from, bool backward,
                                       const std::function<bool(TextRange)>& accept);
    std::optional<TextRange> findAscii(std::string_view text, std::int32_t from, bool backward,
                                       const std::function<bool(TextRange)>& accept) const;
    std::optional<TextRange> findRegex(SearchLineText& line, std::int32_t from, bool backward);
    bool expired() const { return ticks_ >= regexTickBudget; }
    static UBool onTick(const void* context, std::int32_t steps);

    std::string term_;
    bool regex_ = false;
    bool caseless_ = true;
    bool wholeWord_ = false;
    std::u16string plainTerm_;
    /// The normalized term's bytes when it is ASCII.
    std::optional<std::string> asciiTerm_;
    std::unique_ptr<icu::RegexPattern> pattern_;
    std::unique_ptr<icu::RegexMatcher> matcher_;
    icu::UnicodeString subject_;
    std::int32_t ticks_ = 0;
};

template <typename Accept>
std::optional<TextRange> SearchQuery::find(SearchLineText& line, std::int32_t from, bool backward,
                                           Accept&& accept) {
    if (!regex_) {
        return findPlain(line, from, backward, std::forward<Accept>(accept));
    }
    auto range = findRegex(line, from, backward);
    if (range && !accept(*range)) {
        return std::nullopt;
    }
    return range;
}

} // namespace brisel
