/*
 * Keeps the textures a frame draws from: glyphs packed into a grayscale and a colour atlas, and
 * separate textures for images. A glyph lookup tries the per-face map, then the map shared by font
 * name, then glyphs rendered ahead by worker threads, and only then renders on the spot. Glyphs
 * can be rendered ahead in two ways: prepareGlyphs waits for a batch, while queueGlyphs leaves
 * work with the pool until it is taken or ended. An atlas reset empties the glyph maps, so new
 * entries are stored only after the allocation has been checked.
 */
#include <QImage>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <unordered_set>
#include <utility>

#include <terminal/images/kitty_premultiply.h>
#include <terminal/render/gl/custom_glyph_bitmap.h>
#include <terminal/render/gl/shaper_cache.h>
#include <terminal/render/gl/texture_caches.h>
#include <terminal/text/cell_metrics.h>
#include <terminal/text/glyph_image.h>

namespace brisel {

namespace {

// Depends on order, so swapping two field values normally gives a different hash.
std::size_t mix(std::size_t h, std::size_t v) {
    return h ^ (v + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2));
}

// The bits of `value`, with -0 taken as 0 (equal keys hash alike); std::hash<double> hashes
// the bytes through a general-purpose function, and a frame looks up every glyph of its rows.
std::size_t bitsOf(double value) {
    return std::bit_cast<std::uint64_t>(value == 0 ? 0.0 : value);
}

// Rows of `rowBytes` reversed: the first row becomes the last.
std::vector<std::uint8_t> flippedRows(const std::uint8_t* bytes, std::size_t rowBytes, int height) {
    std::vector<std::uint8_t> out(rowBytes * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        // With height 3, row 0 is written at row 2 and row 1 stays in the middle.
        std::memcpy(out.data() + static_cast<std::size_t>(height - 1 - y) * rowBytes,
                    bytes + static_cast<std::size_t>(y) * rowBytes, rowBytes);
    }
    return out;
}

// An entry without ink stands for a glyph known to have none.
std::optional<GlyphEntry> inked(const GlyphEntry& entry) {
    if (entry.width <= 0 || entry.height <= 0) {
        return std::nullopt;
    }
    return entry;
}

} // namespace

// Never below 1, so a scale under a half still gives 1.
int roundedScale(double scale) {
    return std::max(1, static_cast<int>(roundHalfAway(scale)));
}

// The xor comes before the multiply, and the product wraps modulo 2^32 by unsigned arithmetic. A
// count of 0 returns the starting value.
std::uint32_t fnv1a32(const std::uint8_t* bytes, std::size_t count) {
    std::uint32_t h = 2166136261U;
    for (std::size_t i = 0; i < count; ++i) {
        h ^= bytes[i];
        h *= 16777619U;
    }
    return h;
}

KittyImageSignature kittyImageSignature(const KittyGraphicsPayload& payload,
                                        std::uint64_t generation) {
    const Bytes& bytes = payload.bytes();
    KittyImageSignature s;
    const bool rgba = payload.kind() == KittyGraphicsPayload::Kind::rgba;
    s.kind = rgba ? 2 : 1;
    s.width = rgba ? payload.width() : 0;
    s.height = rgba ? payload.height() : 0;
    s.byteCount = bytes.size();
    s.headHash = bytes.empty() ? 0 : fnv1a32(bytes.data(), std::min<std::size_t>(64, bytes.size()));
    s.generation = generation;
    return s;
}

// Rows come out bottom first and tightly packed, whatever the image's own stride. A 2x3 image
// gives 24 bytes, with its top row at offset 16.
std::vector<std::uint8_t> textureRowsOf(const QImage& image) {
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    const auto rowBytes = static_cast<std::size_t>(rgba.width()) * 4;
    std::vector<std::uint8_t> out(rowBytes * static_cast<std::size_t>(rgba.height()));
    for (int y = 0; y < rgba.height(); ++y) {
        std::memcpy(out.data() + static_cast<std::size_t>(rgba.height() - 1 - y) * rowBytes,
                    rgba.constScanLine(y), rowBytes);
    }
    return out;
}

std::vector<std::uint8_t> textureRowsOfKittyRgba(const Bytes& straight, int width, int height) {
    // Premultiplied to match textureRowsOf, so both kinds of image can be blended in the same way.
    const Bytes premultiplied = premultiplyKittyRGBA(straight);
    return flippedRows(premultiplied.data(), static_cast<std::size_t>(width) * 4, height);
}

std::size_t TextureCaches::GlyphKeyHash::operator()(const GlyphKey& key) const {
    return mix(mix(std::hash<std::string>{}(key.fontName), bitsOf(key.size)), key.glyph);
}

// Hashes numbers only, which spares the common lookup the font name string that GlyphKeyHash has
// to read.
std::size_t TextureCaches::FaceGlyphKeyHash::operator()(const FaceGlyphKey& key) const {
    return mix(mix(key.faceSerial, bitsOf(key.scale)), key.glyph);
}

std::size_t TextureCaches::CustomGlyphKeyHash::operator()(const CustomGlyphKey& key) const {
    std::size_t h = key.codePoint;
    h = mix(h, static_cast<std::size_t>(key.cellWidthPx));
    h = mix(h, static_cast<std::size_t>(key.cellHeightPx));
    h = mix(h, static_cast<std::size_t>(key.baseThicknessPx));
    h = mix(h, static_cast<std::size_t>(key.scale));
    return mix(h, key.antiAlias ? 1 : 0);
}

TextureCaches::TextureCaches(std::shared_ptr<GlDevice> device, Atlases atlases, FT_Library library)
    : device_(std::move(device)), atlases_(std::move(atlases)), rasterizer_(library) {}

// Call right after allocate, with the size read before it. A reset drops the entries of both
// atlases, because the maps don't separate them; growth keeps the entries and only reports that
// coordinates have changed.
void TextureCaches::noteAtlasChange(const GlyphAtlas& atlas, int sizeBefore) {
    if (atlas.didReset()) {
        glyphs_.clear();
        faceGlyphs_.clear();
        customGlyphs_.clear();
    } else if (atlas.size() == sizeBefore) {
        return;
    }
    // Texture coordinates are normalised by the atlas size, and a reset moves every glyph:
    // what was built earlier in this frame no longer matches the atlas.
    atlasInvalidated_ = true;
    if (onInvalidated_) {
        onInvalidated_();
    }
}

// Returns nothing for a null face, a glyph without ink or an atlas without room. The first two
// need no retry, but a failed allocation isn't cached, so the next lookup renders the glyph again.
std::optional<GlyphEntry> TextureCaches::glyphEntry(const FontFacePtr& face, double scale,
                                                    unsigned glyph) {
    if (!face) {
        return std::nullopt;
    }
    const FaceGlyphKey faceKey{face->serial(), scale, glyph};
    if (const auto found = faceGlyphs_.find(faceKey); found != faceGlyphs_.end()) {
        return inked(found->second);
    }
    GlyphKey key{fontNameOf(*face), face->pixelSize() * scale, glyph};
    if (const auto found = glyphs_.find(key); found != glyphs_.end()) {
        // Copies the shared entry under this face's serial, so the next lookup skips building the
        // name key. Two face objects with the same name and pixel size thus share one atlas slot.
        faceGlyphs_.emplace(faceKey, found->second);
        return inked(found->second);
    }
    GlyphImage rendered;
    if (const auto found = queued_.find(key); found != queued_.end()) {
        // Takes the queued result by its pool index; the queue entry is erased because the image
        // has been handed over.
        rendered = renderPool_->take(found->second).image;
        queued_.erase(found);
    } else if (const auto found = prepared_.find(key); found != prepared_.end()) {
        rendered = std::move(found->second);
        prepared_.erase(found);
    } else {
        rendered =
            renderGlyph(rasterizer_.library(), *face, glyph, scale, rasterizer_.fontSmoothing);
    }
    // The rasterizer's bitmap, placed without making it: its texels come from the rendered
    // rows as `write` would take them from the bitmap.
    const QImage& image = rendered.image;
    if (image.isNull()) {
        // A glyph without ink (a space) is kept as an empty entry: rendered again on every
        // lookup, the spaces of each rebuilt row would cost a rasterization apiece.
        glyphs_.emplace(std::move(key), GlyphEntry{});
        faceGlyphs_.emplace(faceKey, GlyphEntry{});
        return std::nullopt;
    }
    const int width = image.width();
    const int height = image.height();
    const GlyphAtlasKind kind =
        rendered.isColor ? GlyphAtlasKind::color : GlyphAtlasKind::grayscale;
    GlyphAtlas& target = atlas(kind);
    const int before = target.size();
    const auto region = target.allocate(width, height);
    // Must run before the entry is stored below: a reset clears the maps and would otherwise drop
    // the new entry too.
    noteAtlasChange(target, before);
    if (!region) {
        return std::nullopt;
    }
    // Bytes per source pixel for the two formats copied directly; 0 marks another format.
    const int sourceBytes = image.format() == QImage::Format_Alpha8                 ? 1
                            : image.format() == QImage::Format_ARGB32_Premultiplied ? 4
                                                                                    : 0;
    if (!target.writeRows(*region, image.constBits(),
                          static_cast<std::size_t>(image.bytesPerLine()), sourceBytes, width,
                          height)) {
        // When writeRows refuses the source, the glyph is converted to a bitmap and written from
        // there.
        const auto bitmap = glyphBitmapOfRendered(rendered);
        target.write(*region, bitmap->pixels, width, height);
    }
    // The second bearing becomes the bottom edge relative to the baseline: a top bearing of 10
    // with height 13 gives -3.
    const GlyphEntry entry{*region,
                           width,
                           height,
                           static_cast<double>(rendered.bearingX),
                           static_cast<double>(rendered.bearingY - height),
                           rendered.isColor,
                           kind};
    glyphs_.emplace(std::move(key), entry);
    faceGlyphs_.emplace(faceKey, entry);
    // Runs after the entry is stored, so this glyph isn't requested again. The exchange clears the
    // callback, limiting this to once per row scope, and a running pool is left to its queued
    // work.
    if (rowGlyphs_ && !(renderPool_ && renderPool_->running())) {
        // The row's first new glyph with ink: render all the row still lacks at once.
        prepareGlyphs(std::exchange(rowGlyphs_, nullptr)());
    }
    return entry;
}

// Holds uploads on both atlases for the object's lifetime, so glyphs added meanwhile can go up
// together on release.
TextureCaches::UploadHold::UploadHold(TextureCaches& caches) : caches_(caches) {
    caches_.grayscaleAtlas().holdUploads();
    caches_.colorAtlas().holdUploads();
}

TextureCaches::UploadHold::~UploadHold() {
    caches_.grayscaleAtlas().releaseUploads();
    caches_.colorAtlas().releaseUploads();
}

TextureCaches::RowScope::RowScope(TextureCaches& caches, GlyphList rowGlyphs)
    : caches_(caches), uploads_(caches) {
    caches_.rowGlyphs_ = std::move(rowGlyphs);
}

// The list and leftover images are dropped here, and uploads_ is destroyed after this body, which
// releases the held uploads last.
TextureCaches::RowScope::~RowScope() {
    caches_.rowGlyphs_ = nullptr;
    caches_.prepared_.clear();
}

void TextureCaches::setGlyphRenderThreads(int count) {
    // Indices in queued_ refer to the current pool, so they must go before the pool does. A count
    // of 0 turns rendering ahead off, and the next batch creates a new pool.
    endQueuedGlyphs();
    glyphRenderThreads_ = std::max(0, count);
    renderPool_.reset();
}

// Appends the glyphs that are neither cached nor queued. keys[i] and requests[i] describe the same
// glyph, and callers match results to keys by that index, so the two must grow together. Staged
// glyphs aren't checked here; queueGlyphs filters those itself.
void TextureCaches::missingGlyphs(const std::vector<GlyphWanted>& wanted,
                                  std::vector<GlyphKey>& keys,
                                  std::vector<GlyphRenderRequest>& requests) {
    std::unordered_set<GlyphKey, GlyphKeyHash> seen;
    for (const GlyphWanted& want : wanted) {
        if (want.face == nullptr || !*want.face) {
            continue;
        }
        const FontFace& face = **want.face;
        if (faceGlyphs_.contains({face.serial(), want.scale, want.glyph})) {
            continue;
        }
        GlyphKey key{fontNameOf(face), face.pixelSize() * want.scale, want.glyph};
        if (glyphs_.contains(key) || queued_.contains(key)) {
            continue;
        }
        // The first face asking renders it, as the first lookup would.
        if (seen.insert(key).second) {
            requests.push_back({*want.face, want.glyph, want.scale, want.wide});
            keys.push_back(std::move(key));
        }
    }
}

// The returned reference lasts only until the names are cleared, so callers copy it into a key at
// once.
const std::string& TextureCaches::fontNameOf(const FontFace& face) {
    if (const auto found = fontNames_.find(face.serial()); found != fontNames_.end()) {
        return found->second;
    }
    if (fontNames_.size() >= maximumFontNames) {
        fontNames_.clear(); // faces come and go with font changes; serials are never reused
    }
    return fontNames_.emplace(face.serial(), postScriptName(face)).first->second;
}

void TextureCaches::queueOnPool(std::vector<GlyphKey> keys,
                                const std::vector<GlyphRenderRequest>& requests) {
    if (!renderPool_) {
        renderPool_ = std::make_unique<GlyphRenderPool>(glyphRenderThreads_);
    }
    if (!renderPool_->running()) {
        renderPool_->begin(rasterizer_.library(), rasterizer_.fontSmoothing);
    }
    // The pool numbers requests consecutively from first: if that is 10, three keys map to 10, 11
    // and 12. Glyphs are later taken by these numbers.
    const std::size_t first = renderPool_->add(requests);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        queued_.insert_or_assign(std::move(keys[i]), first + i);
    }
}

// Renders missing glyphs in one batch and waits for it; the images stay in prepared_ until
// glyphEntry places them. Earlier leftovers are discarded first, even when no batch follows.
void TextureCaches::prepareGlyphs(const std::vector<GlyphWanted>& wanted) {
    prepared_.clear();
    if (glyphRenderThreads_ == 0 || wanted.size() < minimumPreparedBatch) {
        return;
    }
    std::vector<GlyphKey> keys;
    std::vector<GlyphRenderRequest> requests;
    missingGlyphs(wanted, keys, requests);
    // Checked again after filtering, since most of a long list may be cached already. Too few are
    // left for glyphEntry to render singly.
    if (requests.size() < minimumPreparedBatch) {
        return;
    }
    if (renderPool_ && renderPool_->running()) {
        queueOnPool(std::move(keys), requests); // a new batch would end the frame's
        return;
    }
    if (!renderPool_) {
        renderPool_ = std::make_unique<GlyphRenderPool>(glyphRenderThreads_);
    }
    std::vector<GlyphRenderResult> results =
        renderPool_->render(rasterizer_.library(), requests, rasterizer_.fontSmoothing);
    for (std::size_t i = 0; i < results.size(); ++i) {
        prepared_.insert_or_assign(std::move(keys[i]), std::move(results[i].image));
    }
}

// Hands glyphs to the pool without waiting for them. Until the pool runs, requests gather in the
// staged lists over several calls; once it runs, even a single glyph is added directly.
void TextureCaches::queueGlyphs(const std::vector<GlyphWanted>& wanted) {
    if (glyphRenderThreads_ == 0) {
        return;
    }
    std::vector<GlyphKey> keys;
    std::vector<GlyphRenderRequest> requests;
    missingGlyphs(wanted, keys, requests);
    if (requests.empty()) {
        return;
    }
    if (renderPool_ && renderPool_->running()) {
        queueOnPool(std::move(keys), requests);
        return;
    }
    // Not worth the workers until there are enough; a glyph listed twice is asked once.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (std::find(stagedKeys_.begin(), stagedKeys_.end(), keys[i]) == stagedKeys_.end()) {
            stagedKeys_.push_back(std::move(keys[i]));
            stagedRequests_.push_back(std::move(requests[i]));
        }
    }
    if (stagedRequests_.size() >= minimumPreparedBatch) {
        // The exchange leaves stagedKeys_ empty, while the requests are passed by reference and so
        // cleared only after the call.
        queueOnPool(std::exchange(stagedKeys_, {}), stagedRequests_);
        stagedRequests_.clear();
    }
}

// Glyphs queued but not taken are forgotten, not cached; a later lookup renders them again.
void TextureCaches::endQueuedGlyphs() {
    stagedKeys_.clear();
    stagedRequests_.clear();
    queued_.clear();
    if (renderPool_) {
        renderPool_->end();
    }
}

std::optional<CustomGlyphEntry> TextureCaches::customGlyphEntry(std::uint32_t codePoint,
                                                                int cellWidthPx, int cellHeightPx,
                                                                int baseThicknessPx, bool antiAlias,
                                                                double scale) {
    const CustomGlyphKey key{codePoint,       cellWidthPx,         cellHeightPx,
                             baseThicknessPx, roundedScale(scale), antiAlias};
    if (const auto found = customGlyphs_.find(key); found != customGlyphs_.end()) {
        return found->second;
    }
    // Like a failed drawing or allocation, an empty cell yields nothing and leaves no cache entry.
    if (cellWidthPx <= 0 || cellHeightPx <= 0) {
        return std::nullopt;
    }
    const auto bitmap = drawCustomGlyphBitmap(
        {codePoint, cellWidthPx, cellHeightPx, baseThicknessPx, antiAlias, scale});
    if (!bitmap) {
        return std::nullopt;
    }
    GlyphAtlas& gray = grayscaleAtlas();
    const int before = gray.size();
    const auto region = gray.allocate(cellWidthPx, cellHeightPx);
    // Custom glyphs share the grayscale atlas, so placing one can reset it and clear the ordinary
    // glyph maps too.
    noteAtlasChange(gray, before);
    if (!region) {
        return std::nullopt;
    }
    gray.write(*region, bitmap->pixels, bitmap->width, bitmap->height);
    const CustomGlyphEntry entry{*region, cellWidthPx, cellHeightPx};
    customGlyphs_.emplace(key, entry);
    return entry;
}

SharedGlTexture TextureCaches::makeRgbaTexture(const std::vector<std::uint8_t>& rows, int width,
                                               int height) {
    // The upload reads width * height * 4 bytes, so shorter data is refused: a 10x5 texture needs
    // 200.
    if (width <= 0 || height <= 0 ||
        rows.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
        return nullptr;
    }
    auto texture = device_->makeTexture(GlPixelFormat::rgba8, width, height);
    if (!texture) {
        return nullptr;
    }
    device_->upload(*texture, GlPixelFormat::rgba8, 0, 0, width, height, rows.data(), width);
    return std::make_shared<const GlTexture>(std::move(*texture));
}

// The picture is read only on a miss; a live entry is returned even if picture is null. Entries
// hold the image weakly, so caching a texture doesn't keep its image alive.
SharedGlTexture TextureCaches::imageTexture(const std::shared_ptr<TerminalImage>& image,
                                            const QImage& picture) {
    if (!image) {
        return nullptr;
    }
    if (const auto found = imageTextures_.find(image->serial()); found != imageTextures_.end()) {
        if (!found->second.image.expired()) {
            return found->second.texture;
        }
        // The stale entry has to go first, because emplace below wouldn't replace it.
        imageTextures_.erase(found);
    }
    if (picture.isNull()) {
        return nullptr;
    }
    auto texture = makeRgbaTexture(textureRowsOf(picture), picture.width(), picture.height());
    if (texture) {
        imageTextures_.emplace(image->serial(), ImageEntry{image, texture});
    }
    return texture;
}

SharedGlTexture TextureCaches::kittyTexture(const InlineImageSource* images,
                                            std::uint32_t imageId) {
    if (images == nullptr) {
        return nullptr;
    }
    const auto stored = images->storedPayload(imageId);
    if (!stored || !stored->payload) {
        return nullptr;
    }
    const KittyGraphicsPayload& payload = *stored->payload;
    const KittyImageSignature signature = kittyImageSignature(payload, stored->generation);
    // The same id may come to hold another picture, so a hit also needs an equal signature.
    if (const auto found = kittyTextures_.find(imageId);
        found != kittyTextures_.end() && found->second.signature == signature) {
        return found->second.texture;
    }
    SharedGlTexture texture;
    if (payload.kind() == KittyGraphicsPayload::Kind::rgba) {
        texture = makeRgbaTexture(
            textureRowsOfKittyRgba(payload.bytes(), payload.width(), payload.height()),
            payload.width(), payload.height());
    } else {
        const Bytes& bytes = payload.bytes();
        const QImage decoded = QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()),
                                                static_cast<int>(bytes.size()), "PNG");
        // Data that can't be decoded leaves texture null, and nothing is cached for it, so the
        // next call decodes again.
        if (!decoded.isNull()) {
            texture = makeRgbaTexture(textureRowsOf(decoded), decoded.width(), decoded.height());
        }
    }
    if (!texture) {
        return nullptr;
    }
    kittyTextures_.insert_or_assign(imageId, KittyEntry{signature, texture});
    return texture;
}

// Drops textures whose image is gone or whose id has no stored payload. Without a source there is
// nothing to check ids against, so the kitty textures are all released. Textures still shared by a
// draw live until that lets go.
void TextureCaches::prune(const InlineImageSource* images) {
    std::erase_if(imageTextures_, [](const auto& item) { return item.second.image.expired(); });
    if (images == nullptr) {
        kittyTextures_.clear();
        return;
    }
    std::erase_if(kittyTextures_,
                  [images](const auto& item) { return !images->storedPayload(item.first); });
}

} // namespace brisel
