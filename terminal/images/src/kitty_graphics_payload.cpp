/*
 * Turns transmitted bytes into a checked image payload, either PNG or RGBA pixels. Complete bytes
 * go through makeKittyGraphicsPayload, while KittyDirectDecoder takes base64 text in pieces: feed
 * decodes it, route inflates it if asked, accept counts and stores it, and finish makes the last
 * checks. A failure is final for a decoder, so later text is ignored. Raw formats must match the
 * announced width and height to the byte, and 24-bit pixels are widened to 32 bits on the way.
 */
#include <cstring>

#include <terminal/images/kitty_base64.h>
#include <terminal/images/kitty_graphics_payload.h>
#include <terminal/images/kitty_limits.h>
#include <terminal/images/kitty_png.h>
#include <terminal/images/kitty_zlib.h>

namespace brisel {

namespace {

constexpr auto maximumBytes = static_cast<std::size_t>(kitty::maximumPayloadBytes);
constexpr std::size_t routeBlock = 256 * 1024;

bool validSide(std::int64_t side) {
    return side >= 1 && side <= kitty::maximumPixelSide;
}

// RGB to RGBA with an opaque alpha: four bytes read per pixel (the fourth is the next
// pixel's red), so the last pixel is copied alone.
void expandRgb(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels) {
    // The last pixel is written without a test below, so zero pixels must leave here.
    if (pixels == 0) {
        return;
    }
    for (std::size_t i = 0; i + 1 < pixels; ++i, in += 3, out += 4) {
        std::uint32_t pixel = 0;
        std::memcpy(&pixel, in, 4);
        // Bytes 10 20 30 40 load as 0x40302010 on a little-endian machine, swap to 0x10203040,
        // become 0x102030FF and swap back, so memory holds 10 20 30 FF. The byte order of the host
        // matters here.
        pixel = __builtin_bswap32(__builtin_bswap32(pixel) | 0xFFu);
        std::memcpy(out, &pixel, 4);
    }
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
    out[3] = 0xFF;
}

Bytes rgbToRgba(const Bytes& rgb) {
    const std::size_t pixels = rgb.size() / 3;
    Bytes rgba(pixels * 4);
    expandRgb(rgb.data(), rgba.data(), pixels);
    return rgba;
}

} // namespace

// A 10 by 20 image needs 800 bytes in format 32 and 600 in format 24. PNG has no size known in
// advance and gives nullopt, so callers must test for format 100 themselves. The sides are checked
// before they are multiplied.
std::optional<std::int64_t> kittyExpectedPixelBytes(const KittyGraphicsControl& control) {
    // Refused before a byte is decoded or inflated: the pixels would not fit the budget.
    if (!validSide(control.width) || !validSide(control.height) ||
        !kitty::fitsImageBudget(control.width, control.height)) {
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
    // Both short and long data are refused; nothing is padded or cut.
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

KittyDirectDecoder::KittyDirectDecoder(const KittyGraphicsControl& control)
    : control_(control), expected_(kittyExpectedPixelBytes(control)),
      base64_(std::make_unique<KittyBase64Decoder>()) {
    const bool raw = control.format == 24 || control.format == 32;
    // For format 100 expected_ stays empty, and that is no failure.
    if ((raw && !expected_) || (!raw && control.format != 100)) {
        fail(); // no bytes could make an image of this format
        return;
    }
    if (control.compression) {
        if (*control.compression != 'z') {
            fail();
            return;
        }
        inflater_ = std::make_unique<KittyInflater>(maximumBytes);
    }
    if (expected_) {
        // The reserve is for the widened pixels: 600 bytes of RGB become 600 / 3 * 4 = 800.
        out_.reserve(
            static_cast<std::size_t>(control.format == 24 ? *expected_ / 3 * 4 : *expected_));
    }
}

KittyDirectDecoder::~KittyDirectDecoder() = default;

// Also drops the buffers, so a failed transmission holds no pixels while its remaining chunks
// arrive.
void KittyDirectDecoder::fail() {
    failed_ = true;
    inflater_.reset();
    decoded_ = Bytes{};
    out_ = Bytes{};
}

void KittyDirectDecoder::feed(ByteSpan text) {
    if (failed_) {
        return;
    }
    // Counted so that finish can refuse a transmission that carried no text at all.
    textBytes_ += static_cast<std::int64_t>(text.size());
    if (!base64_->feed(text, decoded_)) {
        fail();
        return;
    }
    // Chunks are small (4 KiB of text); the inflater runs fastest on larger pieces.
    if (decoded_.size() >= routeBlock) {
        route(decoded_);
        decoded_.clear();
    }
}

// decodedBytes_ limits the data before inflation, and sourceBytes_ in accept limits it after, so a
// small compressed input can't grow without bound.
void KittyDirectDecoder::route(const Bytes& decoded) {
    decodedBytes_ += static_cast<std::int64_t>(decoded.size());
    if (decodedBytes_ > kitty::maximumPayloadBytes) {
        fail();
        return;
    }
    const bool ok = inflater_ != nullptr
                        ? inflater_->feed(decoded, [this](ByteSpan block) { return accept(block); })
                        : accept(decoded);
    if (!ok) {
        fail();
    }
}

bool KittyDirectDecoder::accept(ByteSpan bytes) {
    sourceBytes_ += static_cast<std::int64_t>(bytes.size());
    // Tested before storing, so surplus bytes never reach out_.
    if (sourceBytes_ > kitty::maximumPayloadBytes || (expected_ && sourceBytes_ > *expected_)) {
        return false;
    }
    if (control_.format != 24) {
        out_.insert(out_.end(), bytes.begin(), bytes.end());
        return true;
    }
    // RGB to RGBA as the bytes come; a pixel may straddle two blocks.
    const std::uint8_t* in = bytes.data();
    std::size_t left = bytes.size();
    // Completes the pixel left by the previous block. With one byte carried and five arriving, two
    // fill the carry and the other three make a whole pixel.
    while (carryCount_ > 0 && carryCount_ < 3 && left > 0) {
        carry_[carryCount_++] = *in++;
        --left;
    }
    if (carryCount_ == 3) {
        out_.insert(out_.end(), {carry_[0], carry_[1], carry_[2], 0xFF});
        carryCount_ = 0;
    }
    const std::size_t pixels = left / 3;
    // Kept as an index because resize may move the storage.
    const std::size_t start = out_.size();
    out_.resize(start + pixels * 4);
    expandRgb(in, out_.data() + start, pixels);
    in += pixels * 3;
    // At most two bytes remain, and the carry is empty whenever there are some.
    for (std::size_t i = pixels * 3; i < left; ++i) {
        carry_[carryCount_++] = *in++;
    }
    return true;
}

// Call once, after the last feed: it moves the pixels out.
std::optional<KittyGraphicsPayload> KittyDirectDecoder::finish() {
    if (!failed_) {
        if (textBytes_ == 0 || !base64_->finish(decoded_)) {
            fail();
        } else {
            // Whatever stayed below routeBlock is still waiting here.
            route(decoded_);
            decoded_ = Bytes{};
        }
    }
    // An inflater that has not reached the end of its stream means truncated data.
    if (failed_ || (inflater_ != nullptr && !inflater_->ended())) {
        return std::nullopt;
    }
    if (control_.format == 100) {
        if (!isAcceptableKittyPNG(out_)) {
            return std::nullopt;
        }
        return KittyGraphicsPayload::png(std::move(out_));
    }
    // expected_ is set for raw formats, since the constructor fails without it. An exact match
    // also means no partial pixel is left in the carry.
    if (sourceBytes_ != *expected_) {
        return std::nullopt;
    }
    return KittyGraphicsPayload::rgba(std::move(out_), static_cast<int>(control_.width),
                                      static_cast<int>(control_.height));
}

std::optional<KittyGraphicsPayload> decodeKittyDirectPayload(const KittyGraphicsControl& control,
                                                             ByteSpan payload) {
    KittyDirectDecoder decoder(control);
    decoder.feed(payload);
    return decoder.finish();
}

} // namespace brisel
