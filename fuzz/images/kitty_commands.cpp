// Arbitrary bytes as kitty graphics commands (each input split at NUL bytes into APC "G"
// bodies) into a terminal whose images take only the direct medium, as from a remote
// program. After every command the store must add up and stay within its bounds.
#include <memory>

#include <terminal/emulator/terminal.h>
#include <terminal/images/terminal_inline_images.h>

#include "../terminal/silent_delegate.h"
#include "kitty_store_check.h"

namespace {

constexpr fuzzing::KittyStoreBounds bounds{
    .images = 64,
    .placements = brisel::TerminalInlineImages::defaultMaximumPlacements,
    .cacheBytes = 1 << 20};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto images =
        std::make_shared<brisel::TerminalInlineImages>(brisel::KittyMediaPolicy{}, bounds.images);
    fuzzing::SilentTerminal silent(
        {.cols = 20, .rows = 5, .kittyImageCacheLimitBytes = bounds.cacheBytes},
        {.imageHooks = images});
    fuzzing::forEachNulSeparatedStep(data, size, [&](const std::uint8_t* step, std::size_t length) {
        images->handleKittyGraphicsCommand(silent.terminal(), brisel::ByteSpan(step, length));
        fuzzing::checkKittyStore(images->kittyGraphicsState(), bounds);
    });
    return 0;
}
