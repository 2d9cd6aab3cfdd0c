// Arbitrary bytes as a zlib stream: output never exceeds the bound it was given, and a stream
// that decodes gives the same bytes with any size hint.
#include <cstdio>
#include <cstdlib>

#include <terminal/images/kitty_zlib.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    // The first byte picks the bound (up to 64 KiB, so that bombs stop quickly).
    const std::size_t bound = std::size_t{data[0]} * 256;
    const brisel::ByteSpan stream(data + 1, size - 1);
    const auto out = brisel::inflateZlib(stream, bound);
    if (out && out->size() > bound) {
        std::fprintf(stderr, "inflated past the bound\n");
        std::abort();
    }
    const auto hinted = brisel::inflateZlib(stream, bound, bound);
    if (out != hinted) {
        std::fprintf(stderr, "the size hint changed the result\n");
        std::abort();
    }
    return 0;
}
