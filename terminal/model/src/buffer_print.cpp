#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <iostream>

#include <terminal/model/buffer.h>

namespace brisel {

namespace {

// The payload sources of printAsciiRunWith.
struct Asked {
    static constexpr bool printable = false;
    std::optional<TinyAtom> given;
    BufferOwner& owner;
    TinyAtom operator()() const {
        return given ? *given : TinyAtom{owner.activeHyperlinkAtom().value_or(0)};
    }
};

// The bytes are printable ASCII: no cell gets code 0, which would leave the text's end
// unknown.
struct Given {
    static constexpr bool printable = true;
    TinyAtom atom;
    TinyAtom operator()() const { return atom; }
};

} // namespace

void Buffer::wrapToNextLine(BufferOwner& terminal) {
    _x = leftLimit(terminal.printModes());
    if (_y < _scrollBottom) {
        const BidiPresentationState bidi = _lines.getLine(_yBase + _y).bidiState();
        ++_y;
        BufferLine& next = _lines.getLine(_yBase + _y);
        next.setIsWrapped(true);
        next.setBidiState(bidi);
    } else {
        terminal.scroll(IsWrapped::yes);
    }
}

void Buffer::makeRoomForInsert(BufferLine& line, int w, const PrintModes& modes) {
    // The room takes the default attribute: curAttr's inverted background would draw as a
    // solid block in the foreground colour.
    const CharData blank = CharData::nullCell();
    // A row narrower than the screen (an imported row, say) shifts within its own cells.
    const int r = std::min(rightLimit(modes), line.dataSize() - 1);
    if (r < 0) {
        return;
    }
    const int p = _x % (r + 1);
    CharData* cells = line.data();
    if (w < r + 1 - p) {
        std::copy_backward(cells + p, cells + r + 1 - w, cells + r + 1);
        std::fill_n(cells + p, w, blank);
    } else {
        std::fill(cells + p, cells + r + 1, blank);
    }
    line.shiftSemanticMarks(p, w, r);
    line.advanceGeneration();
    const int last = std::min(_cols, line.dataSize()) - 1;
    if (last >= 0 && cells[last].width == 2) {
        // Its second half was pushed out: half a wide character cannot stay.
        line.setCell(_cols - 1, blank);
    }
    line.blankCutWideCharacters(p, r);
}

BufferLine& Buffer::cursorLine(PrintRun& run) {
    const std::int64_t index = _yBase + _y;
    BufferLine* cached = run.line(index);
    if (cached == nullptr) {
        cached = &_lines.getLine(index);
        run.keepLine(index, cached);
    }
    return *cached;
}

void Buffer::printCharacter(const CharData& cell, BufferOwner& terminal) {
    PrintRun run(terminal);
    printCharacter(cell, run);
}

void Buffer::printCharacter(const CharData& cell, PrintRun& run) {
    BufferOwner& terminal = run.owner();
    const int w = cell.width;
    const std::uint8_t semanticCode = semanticContent_.cellCode();
    // Copied once for the whole call: stores into cells cannot make it be read again.
    const PrintModes modes = terminal.printModes();
    const int right = rightLimit(modes);

    if (_x + w - 1 > right) {
        if (modes.wraparound) {
            wrapToNextLine(terminal);
            run.forgetLine();
        } else {
            if (w == 2) {
                return;
            }
            _x = right;
        }
    }

    writeCharacter(cell, run, modes, semanticCode);
}

void Buffer::writeCharacter(const CharData& cell, PrintRun& run, const PrintModes& modes,
                            std::uint8_t semanticCode) {
    const int w = cell.width;
    BufferLine& line = cursorLine(run);

    if (modes.insertMode) {
        makeRoomForInsert(line, w, modes);
    }

    if (_x >= _cols) {
        _x = _cols - 1;
    }

    const TinyAtom payload = run.payload();
    CharData printed = cell;
    printed.payload = payload;
    printed.semanticContentCode = semanticCode;
    // The continuation cell carries the character's own attribute, so that its background
    // and underline continue under the second column.
    CharData continuation;
    continuation.code = 0;
    continuation.width = 0;
    continuation.payload = payload;
    continuation.semanticContentCode = semanticCode;
    continuation.attribute = cell.attribute;
    const int start = _x;
    const int filled = std::clamp(std::min(w, _cols - _x), 1, 0x7f);
    if (filled < w) {
        // Even a fresh line has no room for both halves (a one-column screen, or a
        // one-column region at the last column): the character keeps its text in one cell.
        printed.width = static_cast<std::int8_t>(filled);
    }
    if (printed.code != 0 && w >= 1 && start + filled <= line.dataSize()) {
        // The usual case, written in place: one generation step per cell as the cell stores
        // would give, and the line keeps knowing where its text ends.
        CharData* cells = line.data();
        cells[start] = printed;
        for (int i = 1; i < filled; ++i) {
            cells[start + i] = continuation;
        }
        line.advanceGenerationAfterText(start, start + filled, static_cast<std::uint64_t>(filled),
                                        BufferLine::EachCell::no);
        _x += filled;
        line.blankCutNeighbours(start, start + filled);
        run.noteWritten(start, _x);
        return;
    }
    line.setCell(_x, printed);
    ++_x;
    for (int i = 1; i < w && _x < _cols; ++i) {
        line.setCell(_x, continuation);
        ++_x;
    }
    line.blankCutNeighbours(start, _x);
}

std::size_t Buffer::printWideRun(std::span<const char32_t> codes, const Attribute& attribute,
                                 PrintRun& run) {
    BufferOwner& terminal = run.owner();
    // Copied once for the whole call: stores into cells cannot make it be read again.
    const PrintModes modes = terminal.printModes();
    if (modes.insertMode) {
        return 0;
    }
    const int right = rightLimit(modes);
    CharData printed;
    printed.width = 2;
    printed.semanticContentCode = semanticContent_.cellCode();
    printed.attribute = attribute;
    bool payloadKnown = false;
    std::size_t done = 0;
    while (done < codes.size()) {
        bool wrapped = false;
        if (_x + 1 > right) {
            if (!modes.wraparound) {
                return done;
            }
            wrapToNextLine(terminal);
            run.forgetLine();
            wrapped = true;
        }
        BufferLine& line = cursorLine(run);
        // As many whole characters as fit before the wrap, the screen's edge and the row's end.
        const int limit = std::min({right + 1, _cols, line.dataSize()});
        const std::size_t fit = _x < limit ? static_cast<std::size_t>((limit - _x) / 2) : 0;
        const std::size_t n = std::min(codes.size() - done, fit);
        if (n == 0) {
            if (!wrapped) {
                return done;
            }
            // No room for both halves even after the wrap: as printCharacter goes on there.
            CharData cell = printed;
            cell.code = static_cast<std::int32_t>(codes[done]);
            cell.payload = TinyAtom{};
            writeCharacter(cell, run, modes, printed.semanticContentCode);
            ++done;
            continue;
        }
        if (!payloadKnown) {
            printed.payload = run.payload();
            payloadKnown = true;
        }
        // The continuation cell carries the character's own attribute, as printCharacter's.
        CharData continuation = printed;
        continuation.code = 0;
        continuation.width = 0;
        // The first pair is the template of the others, copied whole from the line: a cell
        // rebuilt field by field on the stack would stall each copy on its narrow stores.
        const int start = _x;
        CharData* cells = line.data() + start;
        cells[0] = printed;
        cells[1] = continuation;
        for (std::size_t i = 1; i < n; ++i) {
            std::memcpy(static_cast<void*>(cells + 2 * i), cells, 2 * sizeof(CharData));
            cells[2 * i].code = static_cast<std::int32_t>(codes[done + i]);
        }
        cells[0].code = static_cast<std::int32_t>(codes[done]);
        const int end = start + static_cast<int>(2 * n);
        line.advanceGenerationAfterText(start, end, 2 * n, BufferLine::EachCell::no);
        _x = end;
        // Inside the run every character is whole; only its two ends can cut an older one.
        line.blankCutNeighbours(start, end);
        run.noteWritten(end - 2, end);
        done += n;
    }
    return done;
}

template <typename Payload>
int Buffer::printAsciiRunWith(std::span<const std::uint8_t> bytes, int start, int end,
                              const Attribute& attribute, BufferOwner& terminal, Payload payload) {
    // Copied once for the whole call: stores into cells cannot make it be read again.
    const PrintModes modes = terminal.printModes();
    if (modes.insertMode || start >= end) {
        return 0;
    }
    int consumed = 0;
    int pos = start;
    bool resolved = false;
    CharData cell;
    cell.width = 1;
    cell.semanticContentCode = semanticContent_.cellCode();
    cell.attribute = attribute;
    while (pos < end) {
        const int right = rightLimit(modes);
        if (_x > right) {
            if (!modes.wraparound) {
                return consumed;
            }
            wrapToNextLine(terminal);
        }
        const int n = std::min(end - pos, right - _x + 1);
        if (!resolved) {
            cell.payload = payload();
            resolved = true;
        }
        BufferLine& line = _lines.getLine(_yBase + _y);
        const int size = line.dataSize();
        CharData* cells = line.data();
        if (_x + n <= size) {
            const std::uint8_t* in = bytes.data() + pos;
            writeAsciiCells(cells + _x, in, n, cell);
            const bool anyNul = !Payload::printable && std::find(in, in + n, 0) != in + n;
            if (!anyNul) {
                line.advanceGenerationAfterText(_x, _x + n, static_cast<std::uint64_t>(n),
                                                BufferLine::EachCell::yes);
            } else {
                line.advanceGeneration(static_cast<std::uint64_t>(n));
            }
        } else {
            for (int i = 0; i < n; ++i) {
                cell.code = bytes[static_cast<std::size_t>(pos) + static_cast<std::size_t>(i)];
                line.setCell(_x + i, cell);
            }
        }
        line.blankCutNeighbours(_x, _x + n);
        _x += n;
        pos += n;
        consumed += n;
    }
    return consumed;
}

int Buffer::printAsciiRun(std::span<const std::uint8_t> bytes, int start, int end,
                          const Attribute& attribute, BufferOwner& terminal,
                          std::optional<TinyAtom> payload) {
    return printAsciiRunWith(bytes, start, end, attribute, terminal, Asked{payload, terminal});
}

int Buffer::printAsciiRun(std::span<const std::uint8_t> bytes, int start, int end,
                          const Attribute& attribute, BufferOwner& terminal, TinyAtom payload) {
    return printAsciiRunWith(bytes, start, end, attribute, terminal, Given{payload});
}

} // namespace brisel
