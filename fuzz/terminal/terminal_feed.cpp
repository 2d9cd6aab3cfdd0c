// Feeds arbitrary bytes to an 80x24 terminal, in blocks whose sizes come from the input, and
// checks the screen invariants after every block.
#include <terminal/emulator/terminal.h>

#include "screen_invariants.h"
#include "silent_delegate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::SilentTerminal silent({.cols = 80, .rows = 24, .scrollback = 100});
    brisel::Terminal& terminal = silent.terminal();
    std::size_t i = 0;
    std::uint8_t seed = size > 0 ? data[0] : 0;
    while (i < size) {
        seed = static_cast<std::uint8_t>(seed * 37 + 11);
        const std::size_t block = std::min<std::size_t>(size - i, 1 + seed % 64);
        terminal.feed(brisel::ByteSpan(data + i, block));
        fuzzing::checkScreenInvariants(terminal);
        i += block;
    }
    return 0;
}
