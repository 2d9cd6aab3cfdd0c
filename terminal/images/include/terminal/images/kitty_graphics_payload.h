#pragma once

// A stored kitty image and the direct medium's decoding of a payload into one.

#include <memory>
#include <optional>

#include <terminal/emulator/parser_types.h>
#include <terminal/images/kitty_graphics_control.h>

namespace brisel {

/// PNG bytes as received (decoded only when drawn), or RGBA pixels with straight alpha.
/// Shared immutable: the view and the renderer may keep one that the store has dropped.
class KittyGraphicsPayload {
public:
    enum class Kind : std::uint8_t { png, rgba };

    static KittyGraphicsPayload png(Bytes bytes) { return {Kind::png, std::move(bytes), 0, 0}; }
    /// `bytes` holds exactly width * height * 4 bytes.
    static KittyGraphicsPayload rgba(Bytes bytes, int width, int height) {
        return {Kind::rgba, std::move(bytes), width, height};
    }

    Kind kind() const { return kind_; }
    const Bytes& bytes() const { return bytes_; }
    /// Pixels of an rgba payload; 0 for png.
    int width() const { return width_; }
    int height() const { return height_; }
    /// What the store counts: the encoded length for png, the pixel bytes for rgba.
    std::int64_t byteSize() const { return static_cast<std::int64_t>(bytes_.size()); }

    friend bool operator==(const KittyGraphicsPayload&, const KittyGraphicsPayload&) = default;

private:
    KittyGraphicsPayload(Kind kind, Bytes bytes, int width, int height)
        : kind_(kind), bytes_(std::move(bytes)), width_(width), height_(height) {}

    Kind kind_;
    Bytes bytes_;
    int width_;
    int height_;
};

using SharedKittyPayload = std::shared_ptr<const KittyGraphicsPayload>;

/// width * height * 4 for f=32, * 3 for f=24, when s and v are both 1 ... 10,000.
std::optional<std::int64_t> kittyExpectedPixelBytes(const KittyGraphicsControl& control);
/// The bytes as the command's format says: raw pixels of exactly the expected size (f=24
/// gains an opaque alpha), or an acceptable PNG (f=100).
std::optional<KittyGraphicsPayload> makeKittyGraphicsPayload(const KittyGraphicsControl& control,
                                                             Bytes bytes);
class KittyBase64Decoder;
class KittyInflater;

/// The direct medium decoded as its text arrives (base64, then the compression, then the
/// format), so that a chunked transmission is never held as text and RGB pixels gain their
/// alpha straight from the inflater. Every stage keeps the payload bound.
class KittyDirectDecoder {
public:
    explicit KittyDirectDecoder(const KittyGraphicsControl& control);
    ~KittyDirectDecoder();
    KittyDirectDecoder(const KittyDirectDecoder&) = delete;
    KittyDirectDecoder& operator=(const KittyDirectDecoder&) = delete;

    void feed(ByteSpan text);
    /// What the decoder holds now: nothing once a piece failed (a transfer past the bound
    /// stops growing there).
    std::size_t heldBytes() const { return decoded_.capacity() + out_.capacity(); }
    bool failed() const { return failed_; }
    /// The payload, or nothing when any piece failed or the whole does not make an image.
    std::optional<KittyGraphicsPayload> finish();

private:
    void route(const Bytes& decoded);
    bool accept(ByteSpan bytes);
    void fail();

    const KittyGraphicsControl control_;
    const std::optional<std::int64_t> expected_;
    std::unique_ptr<KittyBase64Decoder> base64_;
    std::unique_ptr<KittyInflater> inflater_;
    Bytes decoded_;
    Bytes out_;
    std::uint8_t carry_[3] = {};
    std::size_t carryCount_ = 0;
    std::int64_t textBytes_ = 0;
    std::int64_t decodedBytes_ = 0;
    std::int64_t sourceBytes_ = 0;
    bool failed_ = false;
};

/// The direct medium at once.
std::optional<KittyGraphicsPayload> decodeKittyDirectPayload(const KittyGraphicsControl& control,
                                                             ByteSpan payload);

} // namespace brisel
