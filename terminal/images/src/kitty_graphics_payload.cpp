#include <terminal/images/kitty_base64.h>
#include <terminal/images/kitty_graphics_payload.h>
#include <terminal/images/kitty_limits.h>
#include <terminal/images/kitty_png.h>
#include <terminal/images/kitty_zlib.h>

namespace brisel {

namespace {

constexpr auto maximumBytes = static_cast<std::size_t>(kitty::maximumPayloadBytes);

bool validSide(std::int64_t side) {
    return side >= 1 && side <= kitty::maximumPixelSide;
}

Bytes rgbToRgba(const Bytes& rgb) {
    const std::size_t pixels = rgb.size() / 3;
    Bytes rgba(pixels * 4);
    const std::uint8_t* in = rgb.data();
    std::uint8_t* out = rgba.data();
    for (std::size_t i = 0; i < pixels; ++i, in += 3, out += 4) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        out[3] = 0xFF;
    }
    return rgba;
}

} // namespace

std::optional<std::int64_t> kittyExpectedPixelBytes(const KittyGraphicsControl& control) {
    if (!validSide(control.width) || !validSide(control.height)) {
        return std::nullopt;
    }
    if (control.format == 32) {
        return control.width * control.height * 4;
    }
    if (control.format == 24) {
        return control.width * control.height * 3;
    }
    return std::nullopt;
}

std::optional<KittyGraphicsPayload> makeKittyGraphicsPayload(const KittyGraphicsControl& control,
                                                             Bytes bytes) {
    if (bytes.size() > maximumBytes) {
        return std::nullopt;
    }
    if (control.format == 100) {
        if (!isAcceptableKittyPNG(bytes)) {
            return std::nullopt;
        }
        return KittyGraphicsPayload::png(std::move(bytes));
    }
    const auto expected = kittyExpectedPixelBytes(control);
    if (!expected || static_cast<std::int64_t>(bytes.size()) != *expected) {
        return std::nullopt;
    }
    const int width = static_cast<int>(control.width);
    const int height = static_cast<int>(control.height);
    if (control.format == 24) {
        return KittyGraphicsPayload::rgba(rgbToRgba(bytes), width, height);
    }
    return KittyGraphicsPayload::rgba(std::move(bytes), width, height);
}

std::optional<KittyGraphicsPayload> decodeKittyDirectPayload(const KittyGraphicsControl& control,
                                                             ByteSpan payload) {
    if (payload.empty()) {
        return std::nullopt;
    }
    auto decoded = decodeKittyBase64(payload, maximumBytes);
    if (!decoded) {
        return std::nullopt;
    }
    const auto expected = kittyExpectedPixelBytes(control);
    auto bytes = decompressKittyData(std::move(*decoded), control.compression,
                                     static_cast<std::size_t>(expected.value_or(0)));
    if (!bytes) {
        return std::nullopt;
    }
    return makeKittyGraphicsPayload(control, std::move(*bytes));
}

} // namespace brisel
