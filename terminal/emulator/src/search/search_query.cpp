// Plain matching over canonically decomposed text, and ICU expressions under a time limit.
#include "search_query.h"

#include <algorithm>
#include <cstring>

#include <unicode/normalizer2.h>

namespace brisel {
namespace {

bool allAscii(std::u16string_view text) {
    return std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; });
}

char16_t asciiLower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
}

// The view borrows the string's buffer and holds only while the string lives unchanged.
std::u16string_view viewOf(const icu::UnicodeString& s) {
    return {s.getBuffer(), static_cast<std::size_t>(s.length())};
}

// The index of a segment that starts exactly at `offset` in `starts`, if any.
std::optional<std::size_t> segmentAt(const std::vector<std::int32_t>& starts, std::int32_t offset) {
    const auto it = std::lower_bound(starts.begin(), starts.end(), offset);
    if (it == starts.end() || *it != offset) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(it - starts.begin());
}

} // namespace

// The text is copied out because the ICU string that the view points into ends with this call.
std::u16string utf16Of(std::string_view utf8) {
    const icu::UnicodeString s =
        icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int>(utf8.size())));
    return std::u16string(viewOf(s));
}

std::string utf8Of(std::u16string_view utf16) {
    std::string out;
    // This constructor makes a read-only alias of the given units instead of a copy; `false` says
    // they are not null-terminated.
    icu::UnicodeString(false, utf16.data(), static_cast<std::int32_t>(utf16.size()))
        .toUTF8String(out);
    return out;
}

// ASCII text goes to `ascii` alone, where offsets equal those of the input. Other text is
// normalized segment by segment, with two parallel tables of starts. For U+00E9 followed by "a"
// the form is "e", U+0301, "a", with segment starts {0, 2, 3} and original starts {0, 1, 2}. Query
// terms and lines both pass through here, so composed and decomposed spellings match each other.
SearchLineText::Folded foldedForm(std::u16string_view text, bool caseless) {
    SearchLineText::Folded out;
    if (allAscii(text)) {
        std::string& bytes = out.ascii.emplace(text.size(), '\0');
        std::transform(text.begin(), text.end(), bytes.begin(), [caseless](char16_t c) {
            return static_cast<char>(caseless ? asciiLower(c) : c);
        });
        return out;
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) {
        // Without the normalizer the text is kept as it is and the tables stay empty, which
        // findPlain reads as equal offsets.
        out.text.assign(text.begin(), text.end());
        return out;
    }
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t begin = 0;
    const auto flush = [&](std::int32_t end) {
        if (end <= begin) {
            return;
        }
        out.segmentStarts.push_back(static_cast<std::int32_t>(out.text.size()));
        out.originalStarts.push_back(begin);
        icu::UnicodeString piece(false, text.data() + begin, end - begin);
        UErrorCode s = U_ZERO_ERROR;
        icu::UnicodeString form = nfd->normalize(piece, s);
        if (caseless) {
            // Case folding can leave text that is no longer decomposed, hence the second pass.
            form.foldCase();
            form = nfd->normalize(form, s);
        }
        // A failed segment falls back to its own text, so the tables still cover the whole input.
        if (U_FAILURE(s)) {
            form = piece;
        }
        out.text.append(viewOf(form));
        begin = end;
    };
    for (std::int32_t i = 0; i < length;) {
        UChar32 c = 0;
        const std::int32_t at = i;
        U16_NEXT(text.data(), i, length, c);
        // Cuts only where normalization cannot reach across, so a base character stays in one
        // segment with its combining marks. `at` is the start of the character, as U16_NEXT has
        // already moved `i` past it.
        if (at > 0 && nfd->hasBoundaryBefore(c)) {
            flush(at);
        }
    }
    flush(length);
    // The closing entries mark both ends, so a match that reaches the end of the text can be
    // mapped back.
    out.segmentStarts.push_back(static_cast<std::int32_t>(out.text.size()));
    out.originalStarts.push_back(length);
    return out;
}

SearchQuery::SearchQuery(std::string_view term, const std::optional<SearchOptions>& options)
    : term_(term), regex_(options && options->regex),
      caseless_(!options || !options->caseSensitive), wholeWord_(options && options->wholeWord) {
    if (!regex_) {
        SearchLineText::Folded form = foldedForm(utf16Of(term), caseless_);
        if (form.ascii) {
            // Both forms are kept: the bytes for ASCII lines, the UTF-16 term for the others. The
            // copy has to come before the move.
            plainTerm_.assign(form.ascii->begin(), form.ascii->end());
            asciiTerm_ = std::move(form.ascii);
        } else {
            plainTerm_ = std::move(form.text);
            // A term with other characters can become ASCII. The Kelvin sign U+212A decomposes to
            // "K", so it must also be found in lines that are pure ASCII.
            if (allAscii(plainTerm_)) {
                asciiTerm_.emplace(plainTerm_.begin(), plainTerm_.end());
            }
        }
        return;
    }
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    const icu::UnicodeString pattern = icu::UnicodeString::fromUTF8(
        icu::StringPiece(term.data(), static_cast<std::int32_t>(term.size())));
    // If compiling fails, no matcher is made, and findRegex takes the missing matcher as no match.
    pattern_.reset(icu::RegexPattern::compile(pattern, caseless_ ? UREGEX_CASE_INSENSITIVE : 0,
                                              parseError, status));
    if (U_FAILURE(status)) {
        pattern_.reset();
        return;
    }
    matcher_.reset(pattern_->matcher(status));
    if (U_FAILURE(status)) {
        matcher_.reset();
        return;
    }
    // The callback keeps `this`, so the query must stay at its address while the matcher is in
    // use; the engine's prepare() holds it in a unique_ptr.
    matcher_->setMatchCallback(&SearchQuery::onTick, this, status);
}

// Returning 0 makes ICU stop the match with an error status, which findRegex turns into no match.
// The ticks are not set back between lines, so the budget covers the whole life of the query.
UBool SearchQuery::onTick(const void* context, std::int32_t) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast): ICU passes the context as const
    auto* query = const_cast<SearchQuery*>(static_cast<const SearchQuery*>(context));
    ++query->ticks_;
    return query->expired() ? 0 : 1;
}

std::optional<TextRange> SearchQuery::findPlain(SearchLineText& line, std::int32_t from,
                                                bool backward,
                                                const std::function<bool(TextRange)>& accept) {
    std::optional<SearchLineText::Folded>& slot = caseless_ ? line.caseless : line.exact;
    // The folded form is stored in the line, one per case mode, so later searches of a cached line
    // skip the normalization.
    if (!slot) {
        slot = foldedForm(line.text, caseless_);
    }
    const SearchLineText::Folded& form = *slot;
    if (form.ascii) {
        return findAscii(*form.ascii, from, backward, accept);
    }
    const bool identity = form.segmentStarts.empty();
    const auto n = static_cast<std::int32_t>(plainTerm_.size());
    const auto formLength = static_cast<std::int32_t>(form.text.size());
    // Offsets of the form from and back to the line's text; a range must start and end where
    // characters do.
    const auto toForm = [&](std::int32_t offset) {
        if (identity) {
            return offset;
        }
        // An offset inside a segment moves up to the start of the next segment, and one past the
        // last entry to the end of the form.
        const auto it =
            std::lower_bound(form.originalStarts.begin(), form.originalStarts.end(), offset);
        return it == form.originalStarts.end()
                   ? formLength
                   : form.segmentStarts[static_cast<std::size_t>(it - form.originalStarts.begin())];
    };
    const auto toText = [&](std::int32_t a, std::int32_t b) -> std::optional<TextRange> {
        if (identity) {
            return TextRange{a, b};
        }
        // Folding can make one character longer: U+00DF becomes "ss". A search for a single "s"
        // hits the middle of that segment, finds no entry for one of its ends and is refused.
        const auto first = segmentAt(form.segmentStarts, a);
        const auto last = segmentAt(form.segmentStarts, b);
        if (!first || !last) {
            return std::nullopt;
        }
        return TextRange{form.originalStarts[*first], form.originalStarts[*last]};
    };
    const std::u16string_view haystack(form.text);
    if (!backward) {
        // Continues one unit after a refused hit, so overlapping occurrences are tried too.
        for (std::size_t at = haystack.find(plainTerm_, static_cast<std::size_t>(toForm(from)));
             at != std::u16string_view::npos; at = haystack.find(plainTerm_, at + 1)) {
            const auto a = static_cast<std::int32_t>(at);
            if (auto range = toText(a, a + n); range && accept(*range)) {
                return range;
            }
        }
        return std::nullopt;
    }
    // A match must end by `limit`, so its latest start is `limit - n`: with a limit of 10 and a
    // term of 3 units, 7. The check keeps the difference from going below zero before the unsigned
    // cast.
    const std::int32_t limit = toForm(from);
    if (limit < n) {
        return std::nullopt;
    }
    for (std::size_t at = haystack.rfind(plainTerm_, static_cast<std::size_t>(limit - n));
         at != std::u16string_view::npos;
         at = at == 0 ? std::u16string_view::npos : haystack.rfind(plainTerm_, at - 1)) {
        const auto a = static_cast<std::int32_t>(at);
        if (auto range = toText(a, a + n); range && accept(*range)) {
            return range;
        }
    }
    return std::nullopt;
}

// Needs no offset tables, since each byte stands for one UTF-16 unit of the line.
std::optional<TextRange>
SearchQuery::findAscii(std::string_view text, std::int32_t from, bool backward,
                       const std::function<bool(TextRange)>& accept) const {
    // Most lines are ASCII: their bytes are searched with the C library's substring search.
    if (!asciiTerm_) {
        return std::nullopt; // a term with other characters never matches them
    }
    const std::string_view term(*asciiTerm_);
    const std::size_t n = term.size();
    const auto range = [&](std::size_t at) {
        return TextRange{static_cast<std::int32_t>(at), static_cast<std::int32_t>(at + n)};
    };
    if (!backward) {
        // The condition also keeps `text.size() - at` from wrapping. `at` jumps to each hit, and
        // the increment then moves one byte past it if it was refused.
        for (auto at = static_cast<std::size_t>(from); at + n <= text.size(); ++at) {
            const void* hit = memmem(text.data() + at, text.size() - at, term.data(), n);
            if (hit == nullptr) {
                return std::nullopt;
            }
            at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
            if (accept(range(at))) {
                return range(at);
            }
        }
        return std::nullopt;
    }
    if (static_cast<std::size_t>(from) < n) {
        return std::nullopt;
    }
    for (std::size_t at = text.rfind(term, static_cast<std::size_t>(from) - n);
         at != std::string_view::npos;
         at = at == 0 ? std::string_view::npos : text.rfind(term, at - 1)) {
        if (accept(range(at))) {
            return range(at);
        }
    }
    return std::nullopt;
}

// The region limits the matcher to the part after `from`, or before it when going backward. A
// backward search has no direct counterpart in ICU, so it runs through all matches in the region
// and keeps the last one.
std::optional<TextRange> SearchQuery::findRegex(SearchLineText& line, std::int32_t from,
                                                bool backward) {
    // Once the budget is spent, the remaining lines are skipped without starting the matcher.
    if (matcher_ == nullptr || expired()) {
        return std::nullopt;
    }
    // The matcher refers to its input instead of copying it, so the subject is a member. It is
    // itself an alias of the line's text, which must not change during the match.
    subject_ = icu::UnicodeString(false, line.text.data(), static_cast<int>(line.text.size()));
    matcher_->reset(subject_);
    UErrorCode status = U_ZERO_ERROR;
    const auto length = static_cast<std::int32_t>(line.text.size());
    if (backward) {
        matcher_->region(0, from, status);
    } else {
        matcher_->region(from, length, status);
    }
    std::optional<TextRange> found;
    while (U_SUCCESS(status) && matcher_->find(status) && U_SUCCESS(status)) {
        found = TextRange{matcher_->start(status), matcher_->end(status)};
        // Forward stops at the first match. Backward over "abcabc" with "abc" sees 0 to 3, then 3
        // to 6, and keeps the second.
        if (!backward) {
            break;
        }
    }
    if (U_FAILURE(status)) {
        return std::nullopt; // out of ticks or a too deep backtrack: no match
    }
    if (found && found->end == found->start) {
        return std::nullopt;
    }
    return found;
}

// Taken from the line's own text and not from a folded form, so the case is as shown on the
// screen.
std::string SearchQuery::matchedText(const SearchLineText& line, TextRange range) const {
    return utf8Of(std::u16string_view(line.text).substr(
        static_cast<std::size_t>(range.start), static_cast<std::size_t>(range.end - range.start)));
}

} // namespace brisel
