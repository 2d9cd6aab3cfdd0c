#pragma once

// Everything the GPU path samples: glyphs and custom glyphs placed in the two atlases, line
// image textures (by the image's serial, held weakly) and kitty image textures (by id, stale
// once the image is stored again). A lookup that fails caches nothing, so the next frame tries
// again. An atlas that grew or reset during a build invalidates what was built with it.
//
// Thread: the GUI thread with the device's context current.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include <terminal/images/inline_image_source.h>
#include <terminal/model/terminal_image.h>
#include <terminal/render/gl/gl_records.h>
#include <terminal/render/gl/glyph_atlas.h>
#include <terminal/render/gl/glyph_rasterizer.h>
#include <terminal/text/glyph_render_pool.h>

class QImage;

namespace brisel {

struct GlyphKey {
    std::string fontName;
    /// Pixels: the face's size times the scale.
    double size = 0;
    unsigned glyph = 0;
    friend bool operator==(const GlyphKey& a, const GlyphKey& b) {
        return a.fontName == b.fontName && a.size == b.size && a.glyph == b.glyph;
    }
};

struct GlyphEntry {
    AtlasRegion region;
    int width = 0;
    int height = 0;
    double bearingX = 0;
    double bearingY = 0;
    bool isColor = false;
    GlyphAtlasKind atlasKind = GlyphAtlasKind::grayscale;
};

struct CustomGlyphKey {
    std::uint32_t codePoint = 0;
    int cellWidthPx = 0;
    int cellHeightPx = 0;
    int baseThicknessPx = 0;
    /// The scale rounded half away from zero, at least 1.
    int scale = 1;
    bool antiAlias = false;
    friend bool operator==(const CustomGlyphKey&, const CustomGlyphKey&) = default;
};

struct CustomGlyphEntry {
    AtlasRegion region;
    int width = 0;
    int height = 0;
};

/// What a cached kitty texture was made from; a texture is reused only while it is equal.
struct KittyImageSignature {
    /// 1 PNG, 2 raw RGBA.
    std::uint8_t kind = 0;
    int width = 0;
    int height = 0;
    std::size_t byteCount = 0;
    /// 32-bit FNV-1a of the first 64 bytes.
    std::uint32_t headHash = 0;
    /// The store's generation when the image was stored: a re-sent image is never the same.
    std::uint64_t generation = 0;
    friend bool operator==(const KittyImageSignature&, const KittyImageSignature&) = default;
};

std::uint32_t fnv1a32(const std::uint8_t* bytes, std::size_t count);
KittyImageSignature kittyImageSignature(const KittyGraphicsPayload& payload,
                                        std::uint64_t generation);

/// Texture pixels from an image: premultiplied R, G, B, A, bottom row first.
std::vector<std::uint8_t> textureRowsOf(const QImage& image);
/// Texture pixels from a kitty RGBA payload (straight alpha, top row first).
std::vector<std::uint8_t> textureRowsOfKittyRgba(const Bytes& straight, int width, int height);

/// Rounds halves away from zero, at least 1.
int roundedScale(double scale);

class TextureCaches {
public:
    struct Atlases {
        std::unique_ptr<GlyphAtlas> grayscale;
        std::unique_ptr<GlyphAtlas> color;
    };

    TextureCaches(std::shared_ptr<GlDevice> device, Atlases atlases, FT_Library library);

    /// The glyph at `scale` pixels per point; none for a glyph without ink or no room.
    std::optional<GlyphEntry> glyphEntry(const FontFacePtr& face, double scale, unsigned glyph);
    /// A glyph a row is about to look up.
    struct GlyphWanted {
        const FontFacePtr* face = nullptr;
        double scale = 1;
        unsigned glyph = 0;
        /// The row fits it to two cells, which reads its metrics.
        bool wide = false;
    };
    using GlyphList = std::function<std::vector<GlyphWanted>()>;

    /// Both atlases' uploads held while it lives (`GlyphAtlas::holdUploads`): a frame holds
    /// them while it builds its rows, so that its new glyphs go up in one call per atlas.
    class UploadHold {
    public:
        explicit UploadHold(TextureCaches& caches);
        ~UploadHold();
        UploadHold(const UploadHold&) = delete;
        UploadHold& operator=(const UploadHold&) = delete;

    private:
        TextureCaches& caches_;
    };

    /// While a row is built: both atlases' uploads are held (its new glyphs go up in one call
    /// per atlas), and once it has stored its first new glyph with ink every glyph of
    /// `rowGlyphs` still missing is rendered as one batch (`prepareGlyphs`). A row whose
    /// glyphs are all cached (spaces aside) never builds the list.
    class RowScope {
    public:
        RowScope(TextureCaches& caches, GlyphList rowGlyphs);
        ~RowScope();
        RowScope(const RowScope&) = delete;
        RowScope& operator=(const RowScope&) = delete;

    private:
        TextureCaches& caches_;
        UploadHold uploads_;
    };

    /// Renders those of `wanted` that no cache holds, on the glyph render pool when there are
    /// enough of them (with the metrics of wide ones). The next `glyphEntry` calls take the
    /// results in their own order, so the atlases are packed as they would be without it.
    void prepareGlyphs(const std::vector<GlyphWanted>& wanted);
    /// A frame's glyphs ahead of its rows: what no cache holds goes to the glyph render pool
    /// at once (once there are enough of them), and the rows' `glyphEntry` calls take the
    /// results, so the workers render while the frame goes on shaping and building. The batch
    /// runs until `endQueuedGlyphs`; row batches of `prepareGlyphs` join it meanwhile.
    void queueGlyphs(const std::vector<GlyphWanted>& wanted);
    void endQueuedGlyphs();
    /// Worker threads of the glyph render pool; 0 renders every glyph on the calling thread.
    void setGlyphRenderThreads(int count);
    /// Fewer missing glyphs than this are rendered where they are looked up.
    static constexpr std::size_t minimumPreparedBatch = 8;

    std::optional<CustomGlyphEntry> customGlyphEntry(std::uint32_t codePoint, int cellWidthPx,
                                                     int cellHeightPx, int baseThicknessPx,
                                                     bool antiAlias, double scale);
    /// The texture of a line image with its picture; none when it cannot be made.
    SharedGlTexture imageTexture(const std::shared_ptr<TerminalImage>& image,
                                 const QImage& picture);
    SharedGlTexture kittyTexture(const InlineImageSource* images, std::uint32_t imageId);
    /// Drops kitty textures of images no longer stored (all without a source) and line image
    /// textures whose image is gone.
    void prune(const InlineImageSource* images);

    /// Called after every atlas allocation with the size before it.
    void noteAtlasChange(const GlyphAtlas& atlas, int sizeBefore);
    /// Runs when an atlas change voids the vertices built so far (the row cache drops them).
    void setInvalidationHandler(std::function<void()> handler) {
        onInvalidated_ = std::move(handler);
    }
    bool atlasInvalidatedDuringBuild() const { return atlasInvalidated_; }
    void clearAtlasInvalidated() { atlasInvalidated_ = false; }

    GlyphAtlas& atlas(GlyphAtlasKind kind) {
        return kind == GlyphAtlasKind::color ? *atlases_.color : *atlases_.grayscale;
    }
    GlyphAtlas& grayscaleAtlas() { return *atlases_.grayscale; }
    GlyphAtlas& colorAtlas() { return *atlases_.color; }
    FreeTypeGlyphRasterizer& rasterizer() { return rasterizer_; }
    GlDevice& device() { return *device_; }

    std::size_t glyphCount() const { return glyphs_.size(); }
    std::size_t customGlyphCount() const { return customGlyphs_.size(); }
    std::size_t imageTextureCount() const { return imageTextures_.size(); }
    std::size_t kittyTextureCount() const { return kittyTextures_.size(); }

private:
    struct GlyphKeyHash {
        std::size_t operator()(const GlyphKey& key) const;
    };
    struct CustomGlyphKeyHash {
        std::size_t operator()(const CustomGlyphKey& key) const;
    };
    /// A face object's glyphs at one scale: found without the name (a memo of `glyphs_`).
    struct FaceGlyphKey {
        std::uint64_t faceSerial = 0;
        double scale = 0;
        unsigned glyph = 0;
        friend bool operator==(const FaceGlyphKey&, const FaceGlyphKey&) = default;
    };
    struct FaceGlyphKeyHash {
        std::size_t operator()(const FaceGlyphKey& key) const;
    };
    struct ImageEntry {
        std::weak_ptr<TerminalImage> image;
        SharedGlTexture texture;
    };
    struct KittyEntry {
        KittyImageSignature signature;
        SharedGlTexture texture;
    };
    SharedGlTexture makeRgbaTexture(const std::vector<std::uint8_t>& rows, int width, int height);

    std::shared_ptr<GlDevice> device_;
    Atlases atlases_;
    FreeTypeGlyphRasterizer rasterizer_;
    std::unordered_map<GlyphKey, GlyphEntry, GlyphKeyHash> glyphs_;
    /// Of `wanted`, the glyphs no cache, batch or queue holds yet, as keys and requests.
    void missingGlyphs(const std::vector<GlyphWanted>& wanted, std::vector<GlyphKey>& keys,
                       std::vector<GlyphRenderRequest>& requests);
    /// `postScriptName(face)`, asked of FreeType once per face object: a cold frame keys
    /// thousands of glyphs on it.
    const std::string& fontNameOf(const FontFace& face);
    /// Adds to the pool's running batch, starting it (and the pool) first when needed.
    void queueOnPool(std::vector<GlyphKey> keys, const std::vector<GlyphRenderRequest>& requests);
    // Rendered by `prepareGlyphs`, not yet taken by `glyphEntry`.
    std::unordered_map<GlyphKey, GlyphImage, GlyphKeyHash> prepared_;
    // On the pool's running batch, by job index, not yet taken; and what waits for enough
    // glyphs to start it.
    std::unordered_map<GlyphKey, std::size_t, GlyphKeyHash> queued_;
    std::vector<GlyphKey> stagedKeys_;
    std::vector<GlyphRenderRequest> stagedRequests_;
    GlyphList rowGlyphs_;
    int glyphRenderThreads_ = GlyphRenderPool::defaultThreadCount();
    std::unique_ptr<GlyphRenderPool> renderPool_;
    std::unordered_map<FaceGlyphKey, GlyphEntry, FaceGlyphKeyHash> faceGlyphs_;
    static constexpr std::size_t maximumFontNames = 256;
    std::unordered_map<std::uint64_t, std::string> fontNames_; // by face serial
    std::unordered_map<CustomGlyphKey, CustomGlyphEntry, CustomGlyphKeyHash> customGlyphs_;
    std::unordered_map<std::uint64_t, ImageEntry> imageTextures_;
    std::unordered_map<std::uint32_t, KittyEntry> kittyTextures_;
    bool atlasInvalidated_ = false;
    std::function<void()> onInvalidated_;
};

} // namespace brisel
