// Arbitrary bytes as kitty graphics commands (each input split at NUL bytes into APC "G"
// bodies) into a terminal whose images take only the direct medium, as from a remote
// program. After every command the store must add up and stay within its bounds.
#include <cstdio>
#include <cstdlib>

#include <terminal/emulator/terminal.h>
#include <terminal/images/terminal_inline_images.h>

#include "../terminal/silent_delegate.h"

namespace {

constexpr std::size_t maximumImages = 64;
constexpr std::int64_t cacheLimit = 1 << 20;

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "store invariant broken: %s\n", what);
    std::abort();
}

void checkStore(const brisel::KittyGraphicsState& state) {
    std::int64_t sum = 0;
    for (const auto& [id, image] : state.imagesById()) {
        if (image.payload == nullptr || image.byteSize != image.payload->byteSize()) {
            broken("byte size");
        }
        sum += image.byteSize;
    }
    if (sum != state.totalImageBytes()) {
        broken("total bytes");
    }
    if (state.totalImageBytes() > cacheLimit || state.imagesById().size() > maximumImages) {
        broken("bounds");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto delegate = std::make_shared<fuzzing::SilentDelegate>();
    auto images =
        std::make_shared<brisel::TerminalInlineImages>(brisel::KittyMediaPolicy{}, maximumImages);
    brisel::TerminalOptions options;
    options.cols = 20;
    options.rows = 5;
    options.kittyImageCacheLimitBytes = cacheLimit;
    brisel::TerminalServices services;
    services.imageHooks = images;
    brisel::Terminal terminal(delegate, options, std::move(services));
    std::size_t start = 0;
    for (std::size_t i = 0; i <= size; ++i) {
        if (i == size || data[i] == 0) {
            images->handleKittyGraphicsCommand(terminal, brisel::ByteSpan(data + start, i - start));
            checkStore(images->kittyGraphicsState());
            start = i + 1;
        }
    }
    return 0;
}
