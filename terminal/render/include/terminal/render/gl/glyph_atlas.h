#pragma once

// A square texture of glyph images packed on shelves, with a CPU copy of every texel that is
// the source of every upload. It grows by doubling up to its limit, then resets; while frozen
// it neither grows nor resets and refuses what does not fit. Texture row r is data row r, and
// a glyph's bottom bitmap row lies in its region's first row (GL's bottom-first rows).
//
// Thread: the GUI thread with the device's context current.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <terminal/render/gl/gl_device.h>

namespace brisel {

enum class GlyphAtlasFormat : std::uint8_t { grayscale, bgra };
enum class GlyphAtlasKind : std::uint8_t { grayscale, color };

/// "grayscale" or "bgra": the atlas's name in log lines.
const char* atlasName(GlyphAtlasFormat format);

/// A glyph's texels: (x, y) is its own first texel; its gutter lies one texel further out.
struct AtlasRegion {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const AtlasRegion&, const AtlasRegion&) = default;
};

enum class AtlasLogLevel : std::uint8_t { info, error, fault };
/// Where the atlas writes its growth, reset and refusal lines.
using AtlasLog = std::function<void(AtlasLogLevel, const std::string&)>;
/// The renderer's log: category "brisel.GlAtlas".
AtlasLog defaultAtlasLog();

/// The edge limit for a `BRISEL_ATLAS_MAX` value (none when unset) and the device's texture
/// limit: a whole decimal number gives max(value, 256) capped at min(deviceMax, 16384);
/// anything else gives 4096 for the colour atlas and 8192 for the grayscale one.
int atlasSizeLimit(const char* environmentValue, int deviceMaxTextureSize, bool isColor);

class GlyphAtlas {
public:
    /// Reads `BRISEL_ATLAS_MAX` each time.
    static int maxAtlasSize(const GlDevice& device, bool isColor);

    /// None when the texture cannot be made.
    static std::unique_ptr<GlyphAtlas> make(std::shared_ptr<GlDevice> device, int initialSize,
                                            int maxSize, GlyphAtlasFormat format,
                                            AtlasLog log = defaultAtlasLog());

    /// A region of width x height texels, or none; afterwards `didReset` and `size` tell
    /// whether earlier regions are void or their normalised coordinates moved.
    std::optional<AtlasRegion> allocate(int width, int height);
    /// Stores a bitmap (B, G, R, A premultiplied, top row first) into a region of its size and
    /// uploads the region with its gutter.
    void write(const AtlasRegion& region, const std::vector<std::uint8_t>& pixels, int width,
               int height);
    /// The same texels as `write` of the bitmap made from a rendered glyph, straight from its
    /// rows (top row first, `stride` bytes apart): `sourceBytesPerPixel` 1 for a coverage mask
    /// (grayscale atlas only), 4 for premultiplied B, G, R, A. False, storing nothing, for
    /// another pairing or size.
    bool writeRows(const AtlasRegion& region, const std::uint8_t* top, std::size_t stride,
                   int sourceBytesPerPixel, int width, int height);

    /// While held, `write` fills only the CPU copy and widens one pending rectangle, which
    /// `releaseUploads` sends in one upload: a row of new glyphs costs one call, not one each.
    /// A reset meanwhile makes the rectangle the whole texture; a growth makes its texture from
    /// the CPU copy, which leaves nothing pending. Holds nest.
    void holdUploads() { ++uploadHolds_; }
    void releaseUploads();

    GlyphAtlasFormat format() const { return format_; }
    int bytesPerPixel() const { return bytesPerPixel_; }
    int maxSize() const { return maxSize_; }
    int size() const { return size_; }
    const GlTexture& texture() const { return texture_; }
    /// The CPU copy: size x size texels, rows bottom first.
    std::span<const std::uint8_t> data() const { return {data_.get(), dataSize_}; }
    bool didReset() const { return didReset_; }
    bool frozen() const { return frozen_; }
    void setFrozen(bool frozen) { frozen_ = frozen; }
    int nextX() const { return nextX_; }
    int nextY() const { return nextY_; }
    int rowHeight() const { return rowHeight_; }
    GlPixelFormat pixelFormat() const;

private:
    GlyphAtlas(std::shared_ptr<GlDevice> device, GlTexture texture, int size, int maxSize,
               GlyphAtlasFormat format, AtlasLog log);
    std::optional<AtlasRegion> packShelf(int w, int h);
    void grow(int n);
    void reset();
    void uploadAll();
    void upload(int x0, int y0, int x1, int y1);
    /// The texel at (x, y) of the CPU copy.
    std::uint8_t* texel(int x, int y) const;
    /// Fills the region's one-texel gutter from its edges and uploads (or holds) both.
    void finishWrite(const AtlasRegion& region);
    void log(AtlasLogLevel level, const std::string& line) const;

    std::shared_ptr<GlDevice> device_;
    GlyphAtlasFormat format_;
    int bytesPerPixel_;
    int maxSize_;
    int size_;
    GlTexture texture_;
    struct FreeTexels {
        std::size_t count; // of the mapping
        void operator()(std::uint8_t* texels) const;
    };
    using Texels = std::unique_ptr<std::uint8_t[], FreeTexels>;
    /// Zeroed texels in pages of their own, where a value-initialised vector (or calloc, once
    /// malloc has raised its mmap threshold after a freed atlas) writes every byte first. The
    /// pages are mapped in by the one call: every one is touched anyway (the whole copy is
    /// uploaded), and a fault per page costs several times more.
    static Texels zeroedTexels(std::size_t count);
    Texels data_;
    std::size_t dataSize_ = 0;
    int nextX_ = 0;
    int nextY_ = 0;
    int rowHeight_ = 0;
    bool didReset_ = false;
    bool frozen_ = false;
    bool loggedFrozenMiss_ = false;
    bool loggedResetOverflow_ = false;
    AtlasLog log_;
    struct PendingUpload {
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    };
    int uploadHolds_ = 0;
    std::optional<PendingUpload> pendingUpload_;
};

} // namespace brisel
