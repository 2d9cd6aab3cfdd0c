// Kitty commands mixed with text, line feeds, scrolling regions and screen switches, shown
// through the slicing delegate. Each input is split at NUL bytes into steps; a step's first
// byte says what the rest is. After every step the lines' image count equals a recount, every
// record sits under its own ids, and the store adds up.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <terminal/emulator/terminal.h>
#include <terminal/images/kitty_slicing_delegate.h>
#include <terminal/images/terminal_inline_images.h>

namespace {

constexpr std::size_t maximumImages = 64;
constexpr std::size_t maximumPlacements = 256;
constexpr std::int64_t cacheLimit = 1 << 20;

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

void checkLines(const brisel::Buffer& buffer) {
    std::int64_t holding = 0;
    for (std::int64_t line = 0; line < buffer.lines().count(); ++line) {
        const auto& slot = buffer.lines().peekLine(line);
        if (slot != nullptr && slot->images()) {
            if (slot->images()->empty()) {
                broken("an empty image list");
            }
            ++holding;
        }
    }
    if (holding != buffer.linesWithImagesCount()) {
        broken("lines with images");
    }
}

void check(const brisel::Terminal& terminal, const brisel::KittyGraphicsState& state) {
    checkLines(terminal.normalBuffer());
    checkLines(terminal.altBuffer());
    for (const auto& [key, record] : state.placementsByKey()) {
        if (key != record.key()) {
            broken("record key");
        }
    }
    if (state.placementsByKey().size() > maximumPlacements) {
        broken("record bound");
    }
    std::int64_t sum = 0;
    for (const auto& [id, image] : state.imagesById()) {
        sum += image.byteSize;
    }
    if (sum != state.totalImageBytes()) {
        broken("total bytes");
    }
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
                                                                 maximumImages, maximumPlacements);
    auto delegate = std::make_shared<brisel::KittySlicingDelegate>(images, std::pair{4, 8});
    brisel::TerminalOptions options;
    options.cols = 20;
    options.rows = 6;
    options.scrollback = 20;
    options.kittyImageCacheLimitBytes = cacheLimit;
    brisel::TerminalServices services;
    services.imageHooks = images;
    brisel::Terminal terminal(delegate, options, std::move(services));
    std::size_t start = 0;
    for (std::size_t i = 0; i <= size; ++i) {
        if (i == size || data[i] == 0) {
            step(terminal, *images, data + start, i - start);
            check(terminal, images->kittyGraphicsState());
            start = i + 1;
        }
    }
    return 0;
}
