#include <cstdint>
#include <cstring>
#include <string_view>

#include <png.h>

#include <terminal/images/kitty_limits.h>
#include <terminal/images/kitty_png.h>

namespace brisel {

namespace {

constexpr std::size_t signatureBytes = 8;
constexpr std::size_t chunkHeaderBytes = 8;    // length and type
constexpr std::size_t chunkOverheadBytes = 12; // and the CRC after the data
// Deflate codes at most 258 bytes in two bits, so no stream inflates past 1032 times its size.
constexpr std::uint64_t largestInflateRatio = 1032;
constexpr std::uint64_t inflateSlackBytes = 4096;

std::uint32_t bigEndian32(ByteSpan bytes, std::size_t at) {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

bool chunkTypeIs(ByteSpan bytes, std::size_t at, std::string_view type) {
    return std::memcmp(bytes.data() + at + 4, type.data(), 4) == 0;
}

struct ChunkScan {
    bool inBounds = false;
    std::uint64_t imageDataBytes = 0;
};

// Walks the chunk headers without trusting them: libpng sizes its buffers from a chunk's
// declared length before it finds the data missing, so a few hundred bytes could cost it
// gigabytes. `untilImageData` stops at the first IDAT, which is as far as the header read goes.
ChunkScan scanChunks(ByteSpan png, bool untilImageData) {
    ChunkScan scan;
    std::size_t at = signatureBytes;
    while (at < png.size()) {
        if (png.size() - at < chunkHeaderBytes) {
            return scan;
        }
        const bool imageData = chunkTypeIs(png, at, "IDAT");
        if (imageData && untilImageData) {
            break;
        }
        const std::uint64_t length = bigEndian32(png, at);
        if (chunkOverheadBytes + length > png.size() - at) {
            return scan;
        }
        if (imageData) {
            scan.imageDataBytes += length;
        } else if (chunkTypeIs(png, at, "IEND")) {
            break;
        }
        at += chunkOverheadBytes + length;
    }
    scan.inBounds = true;
    return scan;
}

// The fewest inflated bytes that can hold the image's samples (filter bytes not counted), from
// the header chunk, which libpng has already found first and well formed.
std::uint64_t leastImageDataBytes(ByteSpan png) {
    constexpr std::size_t headerAt = signatureBytes + 8;
    const std::uint64_t width = bigEndian32(png, headerAt);
    const std::uint64_t height = bigEndian32(png, headerAt + 4);
    const std::uint64_t bitDepth = png[headerAt + 8];
    std::uint64_t samples = 1; // grey and palette indices
    switch (png[headerAt + 9]) {
    case PNG_COLOR_TYPE_RGB:
        samples = 3;
        break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        samples = 2;
        break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        samples = 4;
        break;
    default:
        break;
    }
    return (width * height * bitDepth * samples + 7) / 8;
}

// libpng's simplified reader, freed on every path.
class PngReader {
public:
    explicit PngReader(ByteSpan png) {
        image_.version = PNG_IMAGE_VERSION;
        ok_ = png.size() > signatureBytes && scanChunks(png, true).inBounds &&
              png_image_begin_read_from_memory(&image_, png.data(), png.size()) != 0;
    }
    ~PngReader() { png_image_free(&image_); }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;
    bool ok() const { return ok_; }
    png_image& image() { return image_; }

private:
    png_image image_{};
    bool ok_ = false;
};

bool inRange(std::int64_t side) {
    return side >= 1 && side <= kitty::maximumPixelSide;
}

} // namespace

bool pngChunksFitInData(ByteSpan png) {
    return png.size() > signatureBytes && scanChunks(png, false).inBounds;
}

std::optional<std::pair<std::int64_t, std::int64_t>> kittyPNGPixelSize(ByteSpan png) {
    PngReader reader(png);
    if (!reader.ok()) {
        return std::nullopt;
    }
    return std::pair<std::int64_t, std::int64_t>{reader.image().width, reader.image().height};
}

bool isAcceptableKittyPNG(ByteSpan png) {
    const auto size = kittyPNGPixelSize(png);
    return size && inRange(size->first) && inRange(size->second) &&
           kitty::fitsImageBudget(size->first, size->second);
}

std::optional<DecodedRGBA> decodeKittyPNGToRGBA(ByteSpan png) {
    PngReader reader(png);
    if (!reader.ok()) {
        return std::nullopt;
    }
    png_image& image = reader.image();
    if (!inRange(image.width) || !inRange(image.height) ||
        !kitty::fitsImageBudget(image.width, image.height)) {
        return std::nullopt;
    }
    // A header promising more pixels than the compressed data can carry is refused before the
    // pixel buffer is made.
    const ChunkScan chunks = scanChunks(png, false);
    if (!chunks.inBounds || chunks.imageDataBytes * largestInflateRatio + inflateSlackBytes <
                                leastImageDataBytes(png)) {
        return std::nullopt;
    }
    image.format = PNG_FORMAT_RGBA;
    DecodedRGBA out;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.bytes.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, out.bytes.data(), 0, nullptr) == 0) {
        return std::nullopt;
    }
    return out;
}

} // namespace brisel
