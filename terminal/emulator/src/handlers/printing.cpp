// The print handler: UTF-8 runs from the parser become cells. Malformed input shows U+FFFD for
// each maximal invalid subpart and the bytes after it are read again, as the Unicode Standard
// recommends, so that one bad byte never swallows good text.
#include <array>
#include <cstring>
#include <span>

#include <unicode/uchar.h>

#include <terminal/emulator/unicode_util.h>

#include "terminal/terminal_dispatch.h"

namespace brisel {
namespace {

constexpr char32_t replacementCharacter = 0xFFFD;

bool isRegionalIndicator(char32_t c) {
    return c >= 0x1F1E6 && c <= 0x1F1FF;
}

bool isExtender(char32_t s, const UnicodeUtil::PrintProperties& p) {
    return p.width == 0 || s == 0x200D || (s >= 0xFE00 && s <= 0xFE0F) ||
           (s >= 0x180B && s <= 0x180D) || s == 0x180F || (s >= 0xE0100 && s <= 0xE01EF) ||
           (s >= 0x1F3FB && s <= 0x1F3FF) || (s >= 0x300 && p.nonZeroCombiningClass);
}

// The common joins that need no segmentation rules: nothing breaks before Extend, ZWJ or
// SpacingMark (handled by the caller), a pictograph after "pictograph Extend* ZWJ" stays in the
// cluster, and so does the second regional indicator of a pair. Anything else asks ICU.
bool staysOneCluster(const std::u32string& before, char32_t s) {
    if (isRegionalIndicator(s)) {
        return before.size() == 1 && isRegionalIndicator(before[0]);
    }
    if (before.size() < 2 || before.back() != 0x200D || !UnicodeUtil::isExtendedPictographic(s)) {
        return false;
    }
    std::size_t i = before.size() - 1;
    while (i > 0 && u_getIntPropertyValue(static_cast<UChar32>(before[i - 1]),
                                          UCHAR_GRAPHEME_CLUSTER_BREAK) == U_GCB_EXTEND) {
        --i;
    }
    return i > 0 && UnicodeUtil::isExtendedPictographic(before[i - 1]);
}

// The second byte's range by the lead's class (a table: the switch it replaces was a call).
bool secondByteFits(std::uint8_t rangeClass, std::uint8_t b) {
    struct Range {
        std::uint8_t lo;
        std::uint8_t hi;
    };
    static constexpr std::array<Range, 16> ranges = [] {
        std::array<Range, 16> r{};
        r.fill(Range{0x80, 0xBF});
        r[1] = {0xA0, 0xBF};
        r[2] = {0x80, 0x9F};
        r[3] = {0x90, 0xBF};
        r[4] = {0x80, 0x8F};
        return r;
    }();
    const Range range = ranges[rangeClass & 0x0F];
    return b >= range.lo && b <= range.hi;
}

bool isContinuation(std::uint8_t b) {
    return (b & 0xC0) == 0x80;
}

// Whether the `length` bytes from `p`, which start with a lead of that length, form one
// well-formed sequence.
bool isWellFormed(const std::uint8_t* p, std::size_t length, std::uint8_t lead) {
    return secondByteFits(static_cast<std::uint8_t>(lead >> 4), p[1]) &&
           (length < 3 || isContinuation(p[2])) && (length < 4 || isContinuation(p[3]));
}

// Whether every byte lies in 0x20...0x7E, read eight (or four) at a time: most runs between
// two sequences are a few bytes long, and a loop per byte mispredicts at its end.
bool isPrintableAscii(ByteSpan run) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    // A byte below 0x20, or above 0x7E (0x7F and every byte with the top bit set).
    auto outside = [](std::uint64_t w) {
        return (((w - ones * 0x20) & ~w) | ((w + ones) | w)) & (ones * 0x80);
    };
    const std::uint8_t* p = run.data();
    const std::size_t n = run.size();
    if (n >= 8) {
        std::uint64_t w = 0;
        for (std::size_t i = 0; i + 8 < n; i += 8) {
            std::memcpy(&w, p + i, 8);
            if (outside(w) != 0) {
                return false;
            }
        }
        std::memcpy(&w, p + n - 8, 8); // the last eight, overlapping the words before
        return outside(w) == 0;
    }
    if (n >= 4) {
        std::uint32_t a = 0;
        std::uint32_t b = 0;
        std::memcpy(&a, p, 4);
        std::memcpy(&b, p + n - 4, 4);
        const std::uint64_t w = (std::uint64_t{a} << 32) | b;
        return outside(w) == 0;
    }
    std::uint64_t w = 0x41414141'41414141ULL; // 'A' in the lanes past the run
    for (std::size_t i = 0; i < n; ++i) {
        w = (w << 8) | p[i];
    }
    return outside(w) == 0;
}

// Mixes the cell code into the low bits, where the joining scalar alone would crowd.
std::size_t recentJoinSlot(std::uint64_t key) {
    return static_cast<std::size_t>((key ^ (key >> 21)) & 63);
}

} // namespace

std::int32_t Terminal::codeForCharacter(const std::u32string& cluster) {
    if (cluster.size() == 1 && cluster[0] <= 0xFFFF) {
        return static_cast<std::int32_t>(cluster[0]);
    }
    if (cluster == U"\r\n") {
        return 10;
    }
    if (cluster.empty()) {
        return 0;
    }
    if (const std::int32_t code = graphemes_.intern(cluster); code != 0) {
        return code;
    }
    // The table is full: a single scalar is stored as itself, a longer cluster keeps its base.
    return static_cast<std::int32_t>(cluster[0]);
}

std::int32_t TerminalDispatch::codeForScalar(char32_t scalar) {
    Terminal& t = terminal_;
    if (scalar <= 0xFFFF) {
        return static_cast<std::int32_t>(scalar);
    }
    const std::int32_t code = t.graphemes_.internScalar(scalar);
    return code != 0 ? code : static_cast<std::int32_t>(scalar);
}

std::u32string Terminal::characterForCode(std::int32_t code) const {
    if (code < GraphemeTable::firstCode) {
        if (code == 0) {
            return std::u32string(1, U'\0');
        }
        if (isValidScalar(code)) {
            return std::u32string(1, static_cast<char32_t>(code));
        }
        return U" ";
    }
    if (const auto* cluster = graphemes_.lookup(code)) {
        return *cluster;
    }
    return U" ";
}

std::optional<std::pair<std::int64_t, int>> TerminalDispatch::cellBeforeCursor(Buffer& target) {
    if (target.x() <= 0) {
        return std::nullopt;
    }
    const std::int64_t row = target.y() + target.yBase();
    BufferLine& line = target.lineAt(row);
    if (line.dataSize() == 0) {
        return std::nullopt;
    }
    int col = std::min(target.x() - 1, line.dataSize() - 1);
    while (col > 0 && line.cell(col).width == 0) {
        --col;
    }
    const CharData& cell = line.cell(col);
    if (cell.width > 0 && cell.code != 0) {
        return std::pair{row, col};
    }
    return std::nullopt;
}

void TerminalDispatch::printNewCell(std::int32_t code, int width, PrintRun& run) {
    Terminal& t = terminal_;
    // Kept whether printed or dropped, built in place.
    CharData& cell = t.lastPrinted_.emplace();
    cell.code = code;
    cell.width = static_cast<std::int8_t>(width);
    cell.attribute = t.curAttr_;
    if (!t.buffer_->printCellInLine(cell, run)) {
        t.buffer_->printCharacter(cell, run);
    }
}

const Terminal::JoinResult* TerminalDispatch::findJoin(std::uint64_t key) {
    Terminal& t = terminal_;
    Terminal::RecentJoin& recent = t.recentJoins_[recentJoinSlot(key)];
    if (recent.key == key) {
        return &recent.result;
    }
    const auto hit = t.joinCache.find(key);
    if (hit == t.joinCache.end()) {
        return nullptr;
    }
    recent = Terminal::RecentJoin{key, hit->second};
    return &recent.result;
}

void TerminalDispatch::rememberJoin(std::uint64_t key, Terminal::JoinResult result) {
    Terminal& t = terminal_;
    if (t.joinCache.size() >= GraphemeTable::maximumEntries) {
        t.joinCache.clear();
        t.recentJoins_.fill(Terminal::RecentJoin{});
    }
    t.joinCache.emplace(key, result);
    t.recentJoins_[recentJoinSlot(key)] = Terminal::RecentJoin{key, result};
}

bool TerminalDispatch::joinIntoPrevious(char32_t s, const UnicodeUtil::PrintProperties& properties,
                                        PrintRun& run) {
    Terminal& t = terminal_;
    // The cell this run wrote last, when the cursor has not left it, is the one before the
    // cursor: a mark or a ZWJ after it skips reading the line back.
    const std::int64_t cursorRow = t.buffer_->y() + t.buffer_->yBase();
    int col = run.writtenBefore(cursorRow, t.buffer_->x());
    BufferLine* target = col >= 0 ? run.line(cursorRow) : nullptr;
    if (target == nullptr) {
        const auto previous = cellBeforeCursor(*t.buffer_);
        if (!previous) {
            return false;
        }
        col = previous->second;
        target = &t.buffer_->lineAt(previous->first);
    }
    BufferLine& line = *target;
    CharData cell = line.cell(col);
    // A join seen before gives the same cluster again: skip building and hashing its text.
    // Selectors and regional indicators may change the width, so they take the full path.
    const bool cacheable = s != 0xFE0E && s != 0xFE0F && !isRegionalIndicator(s);
    const std::uint64_t joinKey = static_cast<std::uint64_t>(cell.code) << 21 | s;
    if (cacheable) {
        if (const Terminal::JoinResult* hit = findJoin(joinKey)) {
            // Only the code changes, in place: the line's blank tail stays known, which a
            // store of the whole cell forgets (and recycling the line then clears it all).
            cell.code = hit->code;
            line.data()[col].code = hit->code;
            line.advanceGenerationAfterText(col, col + cell.width, 1, BufferLine::EachCell::no);
            t.lastPrinted_ = cell;
            t.markRowDirty(t.buffer_->y());
            t.printHint =
                hit->endsWithZwj ? Terminal::PrintHint::zwjCluster : Terminal::PrintHint::none;
            return true;
        }
    }
    const std::u32string before = t.characterForCode(cell.code);
    std::u32string joined = before + s;
    if (!properties.extends && !staysOneCluster(before, s) &&
        !UnicodeUtil::isSingleGraphemeCluster(joined)) {
        return false;
    }
    int newWidth = cell.width;
    auto widen = [&] {
        if (col + 1 >= t.cols_) {
            return;
        }
        CharData trailing = cell;
        trailing.code = 0;
        trailing.width = 0;
        line.setCell(col + 1, trailing);
        t.buffer_->setX(std::min(t.buffer_->x() + 1, static_cast<int>(t.cols_)));
        newWidth = 2;
    };
    if (s == 0xFE0E || s == 0xFE0F) {
        if (before.empty() ||
            !UnicodeUtil::rangeTableContains(before.back(), UnicodeUtil::emojiVariationBases,
                                             UnicodeUtil::emojiVariationBases.size() - 1)) {
            return true; // the selector is dropped, the cell stays
        }
        if (s == 0xFE0E) {
            if (cell.width == 2) {
                t.buffer_->setX(std::max(t.buffer_->x() - 1, 0));
            }
            newWidth = 1;
        } else if (cell.width == 1) {
            widen();
        }
    } else if (isRegionalIndicator(s) &&
               t.options_.regionalIndicatorWidth == RegionalIndicatorWidth::narrow &&
               cell.width == 1 && before.size() == 1 && isRegionalIndicator(before[0])) {
        widen();
    }
    // The cursor may have moved with the width: find the cell again next time.
    run.forgetWritten();
    cell.code = t.codeForCharacter(joined);
    cell.width = static_cast<std::int8_t>(newWidth);
    line.setCell(col, cell);
    // Widening took the next cell, narrowing left its right half alone.
    line.blankCutWideCharacters(col, col + 1);
    t.lastPrinted_ = cell;
    t.markRowDirty(t.buffer_->y());
    const bool endsWithZwj = joined.back() == 0x200D;
    t.printHint = endsWithZwj ? Terminal::PrintHint::zwjCluster : Terminal::PrintHint::none;
    if (cacheable && cell.code >= GraphemeTable::firstCode) {
        rememberJoin(joinKey, Terminal::JoinResult{cell.code, endsWithZwj});
    }
    return true;
}

void TerminalDispatch::printCodePoint(char32_t s, PrintRun& run) {
    Terminal& t = terminal_;
    if (t.printHint == Terminal::PrintHint::none && UnicodeUtil::isPlainWide(s)) {
        // After a plain character nothing joins such a character: a new wide cell.
        const int x = t.buffer_->x();
        const int y = t.buffer_->y();
        printNewCell(static_cast<std::int32_t>(s), 2, run);
        if (t.buffer_->x() == x && t.buffer_->y() == y) {
            t.printHint = Terminal::PrintHint::unknown; // dropped: the cell before is an older one
        }
        return;
    }
    UnicodeUtil::PrintProperties properties = UnicodeUtil::printProperties(s);
    const int8_t columns = s < 0x2000 ? UnicodeUtil::widthTable()[s] : properties.width;
    int width = columns;
    if (width < 0) {
        return;
    }
    if (width == 2 && isRegionalIndicator(s) &&
        t.options_.regionalIndicatorWidth == RegionalIndicatorWidth::narrow) {
        width = 1;
    }
    properties.width = static_cast<std::int8_t>(width);
    bool join = isExtender(s, properties);
    if (!join && t.printHint != Terminal::PrintHint::unknown) {
        join = t.printHint == Terminal::PrintHint::zwjCluster ||
               (t.printHint == Terminal::PrintHint::regionalIndicator && isRegionalIndicator(s));
    } else if (!join && t.buffer_->x() > 0) {
        // Only a cluster that ends in ZWJ (always an interned one) or a regional indicator
        // after a regional indicator takes a character that is not an extender.
        if (const auto previous = cellBeforeCursor(*t.buffer_)) {
            const std::int32_t code =
                t.buffer_->lineAt(previous->first).cell(previous->second).code;
            if (code >= GraphemeTable::firstCode) {
                const std::u32string* text = t.graphemes_.lookup(code);
                join = text != nullptr && ((!text->empty() && text->back() == 0x200D) ||
                                           (isRegionalIndicator(s) && text->size() == 1 &&
                                            isRegionalIndicator((*text)[0])));
            }
        }
    }
    if (join && joinIntoPrevious(s, properties, run)) {
        return;
    }
    if (width == 0) {
        return;
    }
    const auto before = std::pair{t.buffer_->x(), t.buffer_->y()};
    printNewCell(codeForScalar(s), width, run);
    if (std::pair{t.buffer_->x(), t.buffer_->y()} == before && width == 2) {
        t.printHint =
            Terminal::PrintHint::unknown; // dropped: the cell before the cursor is an older one
    } else {
        t.printHint = isRegionalIndicator(s) ? Terminal::PrintHint::regionalIndicator
                                             : Terminal::PrintHint::none;
    }
}

void TerminalDispatch::printPlainWideRun(std::span<const char32_t> codes, PrintRun& run) {
    Terminal& t = terminal_;
    const std::size_t done = t.buffer_->printWideRun(codes, t.curAttr_, run);
    if (done > 0) {
        // What printNewCell would have kept of the last one, written in place.
        CharData& last = t.lastPrinted_.emplace();
        last.code = static_cast<std::int32_t>(codes[done - 1]);
        last.width = 2;
        last.attribute = t.curAttr_;
    }
    for (std::size_t i = done; i < codes.size(); ++i) {
        printCodePoint(codes[i], run);
    }
}

void TerminalDispatch::printGeneral(ByteSpan run) {
    Terminal& t = terminal_;
    PrintRun shared(t);
    // Plain wide characters after a plain character (CJK text) are held and printed as one
    // run; anything else printed first prints what is held, so the order stays.
    std::array<char32_t, 64> wide;
    std::size_t wideCount = 0;
    const auto flushWide = [&] {
        if (wideCount > 0) {
            printPlainWideRun(std::span<const char32_t>(wide.data(), wideCount), shared);
            wideCount = 0;
        }
    };
    const std::size_t held = t.readingBuffer_.putbackCount;
    const std::size_t count = held + run.size();
    const auto at = [&](std::size_t i) {
        return i < held ? t.readingBuffer_.putbackBuffer[i] : run[i - held];
    };
    t.readingBuffer_.putbackCount = 0;
    const auto& leadTable = UnicodeUtil::utf8LeadTable();
    std::size_t idx = 0;
    while (idx < count) {
        if (idx >= held && t.printHint == Terminal::PrintHint::none) {
            // CJK text: three-byte sequences with leads E1-EC (whose second byte may be any
            // continuation byte) read straight from the run while they are plain wide.
            std::size_t j = idx - held;
            // Only a flush below can change the hint: the loop reads it after one alone.
            while (j + 3 <= run.size()) {
                const std::uint8_t b0 = run[j];
                const std::uint8_t b1 = run[j + 1];
                const std::uint8_t b2 = run[j + 2];
                if (b0 < 0xE1 || b0 > 0xEC || (b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) {
                    break;
                }
                const char32_t value =
                    static_cast<char32_t>((b0 & 0x0F) << 12 | (b1 & 0x3F) << 6 | (b2 & 0x3F));
                if (!UnicodeUtil::isPlainWide(value)) {
                    break;
                }
                wide[wideCount++] = value;
                j += 3;
                if (wideCount == wide.size()) {
                    flushWide();
                    if (t.printHint != Terminal::PrintHint::none) {
                        break;
                    }
                }
            }
            idx = j + held;
            if (idx >= count) {
                break;
            }
        }
        const std::uint8_t b = at(idx);
        const std::uint8_t lead = leadTable[b];
        const std::size_t length = lead & 0x0F;
        if (length <= 1) {
            ++idx;
            flushWide();
            if (b >= 0x80) {
                printCodePoint(replacementCharacter, shared);
                continue;
            }
            if (t.charset_ != nullptr && !t.charset_->empty()) {
                if (const auto translated = t.charset_->translate(b)) {
                    printNewCell(codeForScalar(*translated), 1, shared);
                    t.printHint = Terminal::PrintHint::none;
                    continue;
                }
            }
            const std::int8_t width = UnicodeUtil::widthTable()[b];
            if (width > 0) {
                printNewCell(b, width, shared);
                t.printHint = Terminal::PrintHint::none;
            }
            continue;
        }
        char32_t value = static_cast<char32_t>(b & (0x7F >> length));
        const std::uint8_t* whole = idx >= held ? run.data() + (idx - held) : nullptr;
        if (whole != nullptr && idx - held + length <= run.size() &&
            isWellFormed(whole, length, lead)) {
            // The usual case: the whole sequence lies in the run and is well formed.
            for (std::size_t k = 1; k < length; ++k) {
                value = (value << 6) | (whole[k] & 0x3F);
            }
        } else {
            // Validate the continuation bytes one by one: the first that does not fit ends the
            // malformed subpart and is read again as the start of what follows.
            std::size_t valid = 1;
            bool malformed = false;
            while (valid < length) {
                if (idx + valid >= count) {
                    break;
                }
                const std::uint8_t next = at(idx + valid);
                const bool fits = valid == 1
                                      ? secondByteFits(static_cast<std::uint8_t>(lead >> 4), next)
                                      : isContinuation(next);
                if (!fits) {
                    malformed = true;
                    break;
                }
                ++valid;
            }
            if (malformed) {
                idx += valid;
                flushWide();
                printCodePoint(replacementCharacter, shared);
                continue;
            }
            if (valid < length) {
                // The run ends inside the sequence: keep it for the next run.
                for (std::size_t k = 0; k < valid; ++k) {
                    t.readingBuffer_.putbackBuffer[k] = at(idx + k);
                }
                t.readingBuffer_.putbackCount = valid;
                break;
            }
            for (std::size_t k = 1; k < length; ++k) {
                value = (value << 6) | (at(idx + k) & 0x3F);
            }
        }
        idx += length;
        if (t.printHint == Terminal::PrintHint::none && UnicodeUtil::isPlainWide(value)) {
            wide[wideCount++] = value;
            if (wideCount == wide.size()) {
                flushWide();
            }
            continue;
        }
        flushWide();
        printCodePoint(value, shared);
    }
    flushWide();
}

void TerminalDispatch::handlePrint(ByteSpan run, PrintRunBytes bytes) {
    Terminal& t = terminal_;
    if (run.empty()) {
        return;
    }
    const int firstRow = t.buffer_->y();
    t.markRowDirty(firstRow);
    std::size_t start = 0;
    if (t.charset_ == nullptr && t.readingBuffer_.putbackCount == 0 &&
        (bytes == PrintRunBytes::printableAscii || isPrintableAscii(run))) {
        start = static_cast<std::size_t>(t.buffer_->printAsciiRun(
            run, 0, static_cast<int>(run.size()), t.curAttr_, t, t.printPayload()));
        if (start > 0) {
            // Written in place: a cell built on the stack and copied stalls the copy.
            CharData& last = t.lastPrinted_.emplace();
            last.code = run[start - 1];
            last.attribute = t.curAttr_;
        }
        if (start == run.size()) {
            // The row printed into was marked above; a wrap moved the cursor to another.
            if (t.buffer_->y() != firstRow) {
                t.markRowDirty(t.buffer_->y());
            }
            return;
        }
    }
    printGeneral(run.subspan(start));
    t.markRowDirty(t.buffer_->y());
}

} // namespace brisel
