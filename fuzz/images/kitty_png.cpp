// Arbitrary bytes as a PNG: the acceptance check and the decoder must agree on the size and
// never allocate for an image past 10,000 pixels a side.
#include <cstdio>
#include <cstdlib>

#include <terminal/images/kitty_png.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const brisel::ByteSpan bytes(data, size);
    const bool acceptable = brisel::isAcceptableKittyPNG(bytes);
    const auto decoded = brisel::decodeKittyPNGToRGBA(bytes);
    if (decoded) {
        const auto pixelSize = brisel::kittyPNGPixelSize(bytes);
        if (!acceptable || !pixelSize || pixelSize->first != decoded->width ||
            pixelSize->second != decoded->height ||
            decoded->bytes.size() != static_cast<std::size_t>(decoded->width) *
                                         static_cast<std::size_t>(decoded->height) * 4) {
            std::fprintf(stderr, "decoder and header disagree\n");
            std::abort();
        }
    }
    return 0;
}
