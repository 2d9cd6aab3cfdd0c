#pragma once

// What a screen buffer needs of the terminal that owns it while printing. The terminal
// implements it; a buffer never keeps its owner: the owner is passed to each print call.

#include <cstdint>
#include <optional>

#include <terminal/model/line_flags.h>

namespace brisel {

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

} // namespace brisel
