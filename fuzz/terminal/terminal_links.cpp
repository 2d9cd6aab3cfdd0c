// Feeds arbitrary bytes to a small terminal (so rows wrap and join often), then asks what the
// view asks of it: the link under every visible cell, the text of the whole buffer, the buffer
// as bytes, and a prompt click on every visible cell. Each answer must describe the screen:
// a link's columns lie on the screen and hold the cell looked up, its rows ascend and include
// the row looked up; nothing may read outside the lines; no link code a line shows is released.

#include <terminal/emulator/terminal.h>
#include <terminal/model/tiny_atom.h>

#include "broken_rule.h"
#include "screen_invariants.h"
#include "silent_delegate.h"

namespace {

[[noreturn]] void broken(const char* what, long a, long b) {
    fuzzing::broken("link answer", what, a, b);
}

void checkLink(const brisel::Terminal& t, const brisel::LinkMatch& link, std::int64_t col,
               std::int64_t row) {
    if (link.row != row) {
        broken("row looked up", link.row, row);
    }
    if (link.range.isEmpty() || link.range.lowerBound < 0 || link.range.upperBound > t.cols()) {
        broken("range", link.range.lowerBound, link.range.upperBound);
    }
    // The cell itself, or the wide character whose right half it is.
    if (col < link.range.lowerBound - 1 || col >= link.range.upperBound) {
        broken("range misses the cell", col, link.range.upperBound);
    }
    bool found = false;
    for (std::size_t i = 0; i < link.rowRanges.size(); ++i) {
        const auto& r = link.rowRanges[i];
        if (i > 0 && r.row <= link.rowRanges[i - 1].row) {
            broken("row ranges not ascending", r.row, link.rowRanges[i - 1].row);
        }
        if (r.range.isEmpty() || r.range.lowerBound < 0 || r.range.upperBound > t.cols()) {
            broken("row range", r.range.lowerBound, r.range.upperBound);
        }
        found = found || (r.row == row && r.range == link.range);
    }
    if (!found || link.text.empty()) {
        broken("looked-up row missing", row, static_cast<long>(link.rowRanges.size()));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::SilentTerminal silent({.cols = 20, .rows = 6, .scrollback = 20});
    brisel::Terminal& t = silent.terminal();
    t.feed(brisel::ByteSpan(data, size));
    fuzzing::checkScreenInvariants(t);
    // Link codes go back to the shared table only when no line shows them: every code a line
    // holds still names its target.
    for (std::int64_t i = 0; i < t.buffer().lines().count(); ++i) {
        const auto& line = t.buffer().lines().peekLine(i);
        for (int c = 0; line != nullptr && c < line->dataSize(); ++c) {
            const auto code = line->cell(c).payload.code;
            if (code != 0 && !brisel::TinyAtom::lookup(code)) {
                broken("a line shows a released link code", static_cast<long>(i), code);
            }
        }
    }

    const brisel::SemanticPromptPointerSnapshot click{false, false, 1, true};
    const std::int64_t top = t.buffer().yDisp();
    for (std::int64_t row = top; row < top + t.rows(); ++row) {
        for (std::int64_t col = 0; col < t.cols(); ++col) {
            if (auto link = t.linkAt(brisel::LinkLookupLocation::buffer({col, row}),
                                     brisel::LinkLookupMode::explicitAndImplicit)) {
                checkLink(t, *link, col, row);
            }
            (void)t.handleSemanticClick(col, row, {}, click);
        }
    }
    const std::int64_t last = t.buffer().lines().count() - 1;
    (void)t.getText({0, 0}, {t.cols(), last});
    for (const auto& line : t.textBetween(3, 0, 7, last)) {
        std::int64_t length = 0;
        for (const auto& fragment : line.fragments) {
            length += fragment.length;
        }
        if (length != line.length) {
            broken("line length", line.length, length);
        }
    }
    for (const auto encoding : {brisel::TextEncoding::utf8, brisel::TextEncoding::ascii,
                                brisel::TextEncoding::utf16BigEndian}) {
        (void)t.getBufferAsData(brisel::BufferKind::active, encoding);
    }
    fuzzing::checkScreenInvariants(t);
    return 0;
}
