#pragma once

// What a screen buffer needs of the terminal that owns it while printing. The terminal
// implements it; a buffer never keeps its owner: the owner is passed to each print call.

#include <cstdint>
#include <optional>

#include <terminal/model/line_flags.h>
#include <terminal/model/tiny_atom.h>

namespace brisel {

class BufferLine;

// The modes printing obeys. They belong to the terminal, one copy for both screens.
struct PrintModes {
    bool insertMode = false;
    bool marginMode = false;
    bool wraparound = false;
};

class BufferOwner {
public:
    // Scrolls the active buffer's scroll region up by one line; the new bottom line is marked
    // wrapped when asked. Printing relies on the cursor row then holding that new line.
    virtual void scroll(IsWrapped isWrapped) = 0;
    // The atom code of the active OSC 8 hyperlink, or none.
    virtual std::optional<std::uint16_t> activeHyperlinkAtom() = 0;
    // Read once per print call; not virtual, so that printing a cell stays cheap.
    const PrintModes& printModes() const { return printModes_; }

protected:
    ~BufferOwner() = default;
    PrintModes printModes_;
};

// What the characters of one run of printable bytes share: the owner's hyperlink, asked at
// the first cell that needs it and then kept (nothing in a run can change it).
class PrintRun {
public:
    explicit PrintRun(BufferOwner& owner) : owner_(owner) {}
    BufferOwner& owner() const { return owner_; }
    TinyAtom payload() {
        if (!payload_) {
            payload_ = TinyAtom{owner_.activeHyperlinkAtom().value_or(0)};
        }
        return *payload_;
    }
    // The line the buffer printed into last, at that line index: valid until the cursor
    // wraps (a wrap may scroll a recycled line into the same index), which forgets it.
    BufferLine* line(std::int64_t index) const { return index == lineIndex_ ? line_ : nullptr; }
    void keepLine(std::int64_t index, BufferLine* line) {
        lineIndex_ = index;
        line_ = line;
        writtenEnd_ = -1;
    }
    void forgetLine() {
        line_ = nullptr;
        writtenEnd_ = -1;
    }
    // The cell the buffer wrote last, whole and with a code, on the kept line, and the cursor
    // column right after it: while the cursor stays there, it is the cell before the cursor,
    // found without reading the line back.
    void noteWritten(int col, int cursorX) {
        writtenCol_ = col;
        writtenEnd_ = cursorX;
    }
    void forgetWritten() { writtenEnd_ = -1; }
    // That cell's column when the cursor is still right after it on the kept line, else -1.
    int writtenBefore(std::int64_t index, int cursorX) const {
        return line_ != nullptr && index == lineIndex_ && cursorX == writtenEnd_ ? writtenCol_ : -1;
    }

private:
    BufferOwner& owner_;
    std::optional<TinyAtom> payload_;
    std::int64_t lineIndex_ = -1;
    BufferLine* line_ = nullptr;
    int writtenCol_ = 0;
    int writtenEnd_ = -1;
};

} // namespace brisel
