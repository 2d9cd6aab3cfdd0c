#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace brisel::kitty {

/// The most bytes any stage holds: decoded base64, inflated data, a file or shared-memory
/// object, data handed to a format decoder (400 MiB).
inline constexpr std::int64_t maximumPayloadBytes = 419'430'400;
/// Width and height of raw pixels (keys s and v) and of a PNG image.
inline constexpr std::int64_t maximumPixelSide = 10'000;
/// The image budget of one terminal: the most bytes of decoded pixels (4 bytes each) of one
/// image, and of all the images its view has placed together (256 MiB). A declared size
/// beyond it is refused before anything is allocated for it.
inline constexpr std::int64_t maximumImageBytes = 268'435'456;
/// Whether `width` x `height` pixels of 4 bytes fit the image budget.
constexpr bool fitsImageBudget(std::int64_t width, std::int64_t height) {
    return width >= 0 && height >= 0 && (width == 0 || height <= maximumImageBytes / 4 / width);
}
inline constexpr std::size_t fileReadBlock = 4096;
inline constexpr std::size_t smallestInflateBlock = 65536;
inline constexpr std::size_t largestInflateBlock = 1 << 20;

inline constexpr std::string_view badPayload = "EINVAL: bad payload";
inline constexpr std::string_view unsupportedTransmission = "ENOTSUP: unsupported transmission";

} // namespace brisel::kitty
