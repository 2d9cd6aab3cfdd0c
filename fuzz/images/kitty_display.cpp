// Kitty commands mixed with text, line feeds, scrolling regions and screen switches, shown
// through the slicing delegate. Each input is split at NUL bytes into steps; a step's first
// byte says what the rest is. After every step the lines' image count equals a recount, every
// record sits under its own ids, and the store adds up and stays within its bounds.
#include <string>

#include <terminal/emulator/terminal.h>
#include <terminal/images/kitty_slicing_delegate.h>
#include <terminal/images/terminal_inline_images.h>

#include "kitty_store_check.h"

namespace {

constexpr fuzzing::KittyStoreBounds bounds{.images = 64, .placements = 256, .cacheBytes = 1 << 20};

void checkLines(const brisel::Buffer& buffer) {
    std::int64_t holding = 0;
    for (std::int64_t line = 0; line < buffer.lines().count(); ++line) {
        const auto& slot = buffer.lines().peekLine(line);
        if (slot != nullptr && slot->images()) {
            if (slot->images()->empty()) {
                fuzzing::broken("line invariant", "an empty image list");
            }
            ++holding;
        }
    }
    if (holding != buffer.linesWithImagesCount()) {
        fuzzing::broken("line invariant", "lines with images");
    }
}

void check(const brisel::Terminal& terminal, const brisel::KittyGraphicsState& state) {
    checkLines(terminal.normalBuffer());
    checkLines(terminal.altBuffer());
    for (const auto& [key, record] : state.placementsByKey()) {
        if (key != record.key()) {
            fuzzing::broken("store invariant", "record key");
        }
    }
    fuzzing::checkKittyStore(state, bounds);
}

/// Two small numbers from the step's bytes, for a scrolling region.
std::string scrollRegion(const std::uint8_t* data, std::size_t size) {
    const int top = size > 0 ? data[0] % 8 : 1;
    const int bottom = size > 1 ? data[1] % 8 : 5;
    return "\x1b[" + std::to_string(top) + ";" + std::to_string(bottom) + "r";
}

void step(brisel::Terminal& terminal, brisel::TerminalInlineImages& images,
          const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return;
    }
    const std::uint8_t kind = data[0] % 6;
    const std::uint8_t* rest = data + 1;
    const std::size_t left = size - 1;
    switch (kind) {
    case 0:
        images.handleKittyGraphicsCommand(terminal, brisel::ByteSpan(rest, left));
        break;
    case 1: // text and controls as a program writes them
        terminal.feed(brisel::ByteSpan(rest, left));
        break;
    case 2:
        terminal.feed(std::string(left > 0 ? rest[0] % 40 : 1, '\n'));
        break;
    case 3:
        terminal.feed(scrollRegion(rest, left));
        break;
    case 4: {
        static constexpr const char* switches[] = {"\x1b[?1049h", "\x1b[?1049l", "\x1b[?47h",
                                                   "\x1b[?47l",   "\x1b[2J",     "\033c"};
        terminal.feed(switches[left > 0 ? rest[0] % 6 : 0]);
        break;
    }
    default: {
        // A command framed as the parser sees it.
        std::string apc = "\x1b_G";
        apc.append(reinterpret_cast<const char*>(rest), left);
        apc += "\x1b\\";
        terminal.feed(apc);
        break;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto images = std::make_shared<brisel::TerminalInlineImages>(brisel::KittyMediaPolicy{},
                                                                 bounds.images, bounds.placements);
    auto delegate = std::make_shared<brisel::KittySlicingDelegate>(images, std::pair{4, 8});
    brisel::Terminal terminal(
        delegate,
        {.cols = 20, .rows = 6, .scrollback = 20, .kittyImageCacheLimitBytes = bounds.cacheBytes},
        {.imageHooks = images});
    fuzzing::forEachNulSeparatedStep(data, size,
                                     [&](const std::uint8_t* bytes, std::size_t length) {
                                         step(terminal, *images, bytes, length);
                                         check(terminal, images->kittyGraphicsState());
                                     });
    return 0;
}
