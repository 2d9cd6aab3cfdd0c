// Arbitrary output, in blocks whose sizes come from the input, into two terminals: one whose
// images hand local-media reads to a reader (the output after each such command is held back
// until the read ends), one that refuses local media at once. The reads never touch the disk:
// each ends refused, some only after further blocks were fed into the hold. Both terminals
// must then show the same screen: holding and releasing output changes nothing in its parse.
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include <terminal/emulator/terminal.h>
#include <terminal/images/kitty_limits.h>
#include <terminal/images/terminal_inline_images.h>

#include "../terminal/broken_rule.h"
#include "../terminal/silent_delegate.h"

namespace {

struct HoldingTerminal {
    HoldingTerminal()
        : images(std::make_shared<brisel::TerminalInlineImages>(
              brisel::KittyMediaPolicy{brisel::KittyLocalMedia::on, "/nonexistent"})),
          silent({.cols = 20, .rows = 5, .scrollback = 20}, {.imageHooks = images}) {
        images->setMediaReader(
            [this](brisel::KittyMediaRead read) { finishes.push_back(std::move(read.finish)); });
    }
    // Every pending read ends refused, then the held output is fed, until nothing waits.
    void endReads() {
        while (!finishes.empty()) {
            auto finish = std::move(finishes.front());
            finishes.erase(finishes.begin());
            finish(brisel::kitty::badPayload);
            const brisel::Bytes held = silent.terminal().releaseHeldOutput();
            silent.terminal().feed(held);
        }
    }

    std::shared_ptr<brisel::TerminalInlineImages> images;
    fuzzing::SilentTerminal silent;
    std::vector<std::function<void(brisel::KittyPayloadLoad)>> finishes;
};

void expectSameScreens(brisel::Terminal& held, brisel::Terminal& plain) {
    if (held.cursorLocation() != plain.cursorLocation()) {
        fuzzing::broken("held output", "the cursor differs", held.cursorLocation().first,
                        plain.cursorLocation().first);
    }
    const brisel::ScreenReader a = held.screen();
    const brisel::ScreenReader b = plain.screen();
    for (int row = 0; row < a.rows(); ++row) {
        if (a.screenRow(row).line.text(brisel::TrimRight::no) !=
            b.screenRow(row).line.text(brisel::TrimRight::no)) {
            fuzzing::broken("held output", "a row differs", row, 0);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    HoldingTerminal holding;
    auto refusing = std::make_shared<brisel::TerminalInlineImages>();
    fuzzing::SilentTerminal plain({.cols = 20, .rows = 5, .scrollback = 20},
                                  {.imageHooks = refusing});
    std::size_t i = 0;
    std::uint8_t seed = size > 0 ? data[0] : 0;
    while (i < size) {
        seed = static_cast<std::uint8_t>(seed * 37 + 11);
        const std::size_t block = std::min<std::size_t>(size - i, 1 + seed % 64);
        holding.silent.terminal().feed(brisel::ByteSpan(data + i, block));
        plain.terminal().feed(brisel::ByteSpan(data + i, block));
        if (seed % 3 != 0) {
            holding.endReads(); // else the next block goes into the hold
        }
        i += block;
    }
    holding.endReads();
    expectSameScreens(holding.silent.terminal(), plain.terminal());
    return 0;
}
