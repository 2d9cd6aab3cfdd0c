#pragma once

// What the kitty fuzz targets share: an input cut into steps at its NUL bytes, and the rules
// the image store keeps after every step. A broken rule aborts.

#include <cstddef>
#include <cstdint>

#include <terminal/images/kitty_graphics_state.h>

#include "../terminal/broken_rule.h"

namespace fuzzing {

// The bounds the store of a fuzzed terminal was made with.
struct KittyStoreBounds {
    std::size_t images;
    std::size_t placements;
    std::int64_t cacheBytes;
};

// Every image's size is its payload's, the sizes add up to the store's total, and the store
// stays within its bounds.
inline void checkKittyStore(const brisel::KittyGraphicsState& state,
                            const KittyStoreBounds& bounds) {
    std::int64_t sum = 0;
    for (const auto& [id, image] : state.imagesById()) {
        if (image.payload == nullptr || image.byteSize != image.payload->byteSize()) {
            broken("store invariant", "byte size");
        }
        sum += image.byteSize;
    }
    if (sum != state.totalImageBytes()) {
        broken("store invariant", "total bytes");
    }
    if (state.totalImageBytes() > bounds.cacheBytes || state.imagesById().size() > bounds.images ||
        state.placementsByKey().size() > bounds.placements) {
        broken("store invariant", "bounds");
    }
}

// Calls step(bytes, count) for each run of the input between NUL bytes, empty runs included.
template <class Step>
void forEachNulSeparatedStep(const std::uint8_t* data, std::size_t size, Step step) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= size; ++i) {
        if (i == size || data[i] == 0) {
            step(data + start, i - start);
            start = i + 1;
        }
    }
}

} // namespace fuzzing
