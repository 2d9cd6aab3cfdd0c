/*
 * Handlers that copy, fill, erase and checksum a rectangle of screen cells. The parameters pass
 * through parseRectangle, which yields inclusive zero-based bounds or nothing for an empty
 * rectangle. The fill and the two erases then hand a small change function to forEachCell, which
 * walks the rows and marks them for redraw. Copying has its own two-pass loop, and the checksum
 * only reads cells and sends a reply.
 */
#include <cstdio>

#include <terminal/emulator/unicode_util.h>

#include "handlers/handler_support.h"
#include "terminal/terminal_dispatch.h"

namespace brisel {

// Reads top, left, bottom and right, one-based, from four parameters starting at index i. Missing
// ones default to the whole screen: on 24 by 80, the parameters 3;5 give rows 2 to 23 and columns
// 4 to 79.
std::optional<TerminalDispatch::Rectangle> TerminalDispatch::parseRectangle(const Params& p,
                                                                            std::size_t i) const {
    const auto at = [&](std::size_t k) -> std::optional<std::int64_t> {
        return k < p.size() ? std::optional(p[k]) : std::nullopt;
    };
    std::int64_t top = std::max<std::int64_t>(at(i).value_or(1), 1);
    std::int64_t left = std::max<std::int64_t>(at(i + 1).value_or(1), 1);
    std::int64_t bottom = std::min(at(i + 2).value_or(terminal_.rows_), terminal_.rows_);
    std::int64_t right = std::min(at(i + 3).value_or(terminal_.cols_), terminal_.cols_);
    // In origin mode the coordinates count from the scroll region's top and the left margin. The
    // shift can push an edge past the screen, so the return below clamps all four again.
    if (terminal_.originMode_) {
        top += terminal_.buffer_->scrollTop();
        bottom += terminal_.buffer_->scrollTop();
        left += terminal_.buffer_->marginLeft();
        right += terminal_.buffer_->marginLeft();
    }
    if (right < left || bottom < top) {
        return std::nullopt;
    }
    return Rectangle{static_cast<int>(std::min(top - 1, terminal_.rows_ - 1)),
                     static_cast<int>(std::min(left - 1, terminal_.cols_ - 1)),
                     static_cast<int>(std::min(bottom - 1, terminal_.rows_ - 1)),
                     static_cast<int>(std::min(right - 1, terminal_.cols_ - 1))};
}

namespace {
template <typename Change>
void forEachCell(Terminal& t, Buffer& b, const TerminalDispatch::Rectangle& r, Change&& change) {
    for (int row = r.top; row <= r.bottom; ++row) {
        BufferLine& line = b.lineAt(b.yBase() + row);
        // A line can hold fewer cells than the screen has columns. With left 5, right 9 and 8
        // cells, last is 7; with 3 cells it is 2 and the loop does not run.
        const int last = std::min(r.right, line.dataSize() - 1);
        for (int col = r.left; col <= last; ++col) {
            change(line.data()[col]);
        }
        if (last >= r.left) {
            line.blankCutWideCharacters(r.left, last);
        }
        line.advanceGeneration();
        // The rectangle's rows changed: the view must draw them again.
        t.markRowDirty(row);
    }
}
} // namespace

void TerminalDispatch::copyRectangularArea(const Params& p) {
    // Here a parameter of 0 counts as absent, unlike in parseRectangle, so the source corners are
    // resolved first and passed on as a fresh list.
    const auto at = [&](std::size_t k, std::int64_t absent) {
        return k < p.size() && p[k] != 0 ? p[k] : absent;
    };
    // Indexes 4 and 7 are the source and destination pages; a request naming any page but 1 is
    // ignored.
    if (at(4, 1) != 1 || at(7, 1) != 1) {
        return;
    }
    const Params source{at(0, 1), at(1, 1), at(2, terminal_.rows_), at(3, terminal_.cols_)};
    const auto r = parseRectangle(source, 0);
    if (!r) {
        return;
    }
    const int dstTop = static_cast<int>(std::min(at(5, 1) - 1, terminal_.rows_ - 1));
    const int dstLeft = static_cast<int>(std::min(at(6, 1) - 1, terminal_.cols_ - 1));
    // The copy is cut at the screen edge: on 80 columns, ten columns sent to dstLeft 75 shrink to
    // five.
    const int width = std::min(r->right - r->left + 1, static_cast<int>(terminal_.cols_) - dstLeft);
    const int height = std::min(r->bottom - r->top + 1, static_cast<int>(terminal_.rows_) - dstTop);
    Buffer& b = *terminal_.buffer_;
    // Source and destination may overlap, so the whole source is read into this row-major buffer
    // before a cell is written; copying in place could read cells already replaced.
    std::vector<CharData> copy;
    copy.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int row = 0; row < height; ++row) {
        const BufferLine& line = b.lineAt(b.yBase() + r->top + row);
        for (int col = 0; col < width; ++col) {
            copy.push_back(line.cell(r->left + col));
        }
    }
    for (int row = 0; row < height; ++row) {
        BufferLine& line = b.lineAt(b.yBase() + dstTop + row);
        // Zero or negative when the line ends before dstLeft; nothing is written to it then.
        const int last = std::min(width, line.dataSize() - dstLeft);
        for (int col = 0; col < last; ++col) {
            line.data()[dstLeft + col] =
                copy[static_cast<std::size_t>(row) * static_cast<std::size_t>(width) +
                     static_cast<std::size_t>(col)];
        }
        if (last > 0) {
            line.blankCutWideCharacters(dstLeft, dstLeft + last - 1);
        }
        line.advanceGeneration();
        terminal_.markRowDirty(dstTop + row);
    }
}

void TerminalDispatch::fillRectangularArea(const Params& p) {
    const std::int64_t pch = p[0];
    // Only a printable character fills; a control code would become cell text that no
    // renderer can draw. 0 keeps its meaning of an empty cell.
    std::int32_t code = 32;
    if (pch == 0) {
        code = 0;
    } else if (isValidScalar(pch) && UnicodeUtil::isPrintable(static_cast<char32_t>(pch))) {
        code = static_cast<std::int32_t>(pch);
    }
    // Index 0 holds the fill character, so the corners start at index 1.
    const auto r = parseRectangle(p, 1);
    if (!r) {
        return;
    }
    CharData fill;
    fill.code = code;
    fill.attribute = terminal_.curAttr_;
    forEachCell(terminal_, *terminal_.buffer_, *r, [&](CharData& cell) { cell = fill; });
}

void TerminalDispatch::eraseRectangularArea(const Params& p) {
    const auto r = parseRectangle(p, 0);
    if (!r) {
        return;
    }
    CharData fill;
    fill.code = 32;
    fill.attribute = terminal_.curAttr_;
    forEachCell(terminal_, *terminal_.buffer_, *r, [&](CharData& cell) { cell = fill; });
}

void TerminalDispatch::selectiveEraseRectangularArea(const Params& p) {
    const auto r = parseRectangle(p, 0);
    if (!r) {
        return;
    }
    // Only code and width change; the cell keeps its attribute, where eraseRectangularArea
    // replaces the whole cell.
    forEachCell(terminal_, *terminal_.buffer_, *r, [](CharData& cell) {
        cell.code = 32;
        cell.width = 1;
    });
}

void TerminalDispatch::requestChecksumRectangularArea(const Params& p) {
    const std::int64_t id = p[0];
    // Stays the answer when the delegate is missing or declines, when fewer than three parameters
    // came, or when the rectangle is empty. The reply goes out in those cases too.
    std::string checksum = "0000";
    const auto d = terminal_.delegate();
    if (d != nullptr && d->trustsHostProcess(terminal_) && p.size() >= 3) {
        if (const auto r = parseRectangle(p, 2)) {
            std::uint32_t sum = 0; // wraps modulo 2^32 by design
            Buffer& b = *terminal_.buffer_;
            for (int row = r->top; row <= r->bottom; ++row) {
                const BufferLine& line = b.lineAt(b.yBase() + row);
                for (int col = r->left; col <= r->right; ++col) {
                    const std::int32_t code = line.cell(col).code;
                    // An empty cell counts as a space, so "A" followed by two empty cells sums to
                    // 65 + 32 + 32 = 129, sent as 0081.
                    if (code == 0) {
                        sum += 32;
                        continue;
                    }
                    // One cell can stand for several code points, and each adds to the sum.
                    for (const char32_t c : terminal_.characterForCode(code)) {
                        sum += static_cast<std::uint32_t>(c);
                    }
                }
            }
            char text[16];
            std::snprintf(text, sizeof text, "%04x", sum);
            checksum = text;
        }
    }
    terminal_.emitReply({introducerBytes(ControlIntroducer::dcs, terminal_.cc_.send8bit),
                         std::to_string(id) + "!~" + checksum,
                         introducerBytes(ControlIntroducer::st, terminal_.cc_.send8bit)});
}

} // namespace brisel
