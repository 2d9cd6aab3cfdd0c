#include <cstring>

#include <png.h>

#include <terminal/images/kitty_limits.h>
#include <terminal/images/kitty_png.h>

namespace brisel {

namespace {

// libpng's simplified reader, freed on every path.
class PngReader {
public:
    explicit PngReader(ByteSpan png) {
        image_.version = PNG_IMAGE_VERSION;
        ok_ =
            !png.empty() && png_image_begin_read_from_memory(&image_, png.data(), png.size()) != 0;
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

std::optional<std::pair<std::int64_t, std::int64_t>> kittyPNGPixelSize(ByteSpan png) {
    PngReader reader(png);
    if (!reader.ok()) {
        return std::nullopt;
    }
    return std::pair<std::int64_t, std::int64_t>{reader.image().width, reader.image().height};
}

bool isAcceptableKittyPNG(ByteSpan png) {
    const auto size = kittyPNGPixelSize(png);
    return size && inRange(size->first) && inRange(size->second);
}

std::optional<DecodedRGBA> decodeKittyPNGToRGBA(ByteSpan png) {
    PngReader reader(png);
    if (!reader.ok()) {
        return std::nullopt;
    }
    png_image& image = reader.image();
    if (!inRange(image.width) || !inRange(image.height)) {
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
