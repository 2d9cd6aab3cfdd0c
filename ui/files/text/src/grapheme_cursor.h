#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include <unicode/ubrk.h>
#include <unicode/utext.h>

namespace nerim::text_detail {

// Walks a UTF-8 line by user-perceived characters (extended grapheme clusters). ASCII goes
// without ICU, where only CR LF forms a cluster of two; the break iterator is opened on the
// first character that needs it. Ill-formed bytes never stop the walk. Owned by one caller.
class GraphemeCursor {
public:
    explicit GraphemeCursor(std::string_view line) : line_(line) {}
    ~GraphemeCursor();
    GraphemeCursor(const GraphemeCursor&) = delete;
    GraphemeCursor& operator=(const GraphemeCursor&) = delete;

    // The end of the character that starts at `position` (< size of the line).
    std::size_t next(std::size_t position);

private:
    std::size_t viaICU(std::size_t position);

    std::string_view line_;
    UText* text_ = nullptr;
    UBreakIterator* iterator_ = nullptr;
    bool failed_ = false;
};

// The first code point at `position`, or -1 for an ill-formed sequence.
int codePointAt(std::string_view line, std::size_t position);

} // namespace nerim::text_detail
