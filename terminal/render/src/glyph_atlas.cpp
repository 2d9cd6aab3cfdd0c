/*
 * Packs glyph bitmaps into one square texture, with a copy of all texels in memory. allocate hands
 * out a region, growing the atlas or, as a last resort, emptying it when space runs out; write or
 * writeRows then fills that region. Both writers end in finishWrite, which pads the border and
 * sends the changed box to the device. While uploads are held, changed boxes merge into one that
 * goes out at the last release. After a reset, regions handed out earlier are no longer valid.
 */
#include <QLoggingCategory>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include <sys/mman.h>

#include <terminal/render/gl/glyph_atlas.h>

namespace brisel {

namespace {

Q_LOGGING_CATEGORY(glAtlasLog, "brisel.GlAtlas")

constexpr int absoluteEdgeCap = 16384;

// Optional sign, then digits only, within a signed 64-bit integer.
std::optional<long long> parseWholeNumber(const char* text) {
    if (text == nullptr || *text == '\0') {
        return std::nullopt;
    }
    const char* p = text;
    if (*p == '+' || *p == '-') {
        ++p;
    }
    if (*p == '\0') {
        return std::nullopt;
    }
    // strtoll would skip leading blanks by itself, so " 512" must be turned away here. "+512"
    // passes, "--5" and "512px" do not.
    for (const char* q = p; *q != '\0'; ++q) {
        if (*q < '0' || *q > '9') {
            return std::nullopt;
        }
    }
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would make
    // a good number look too large.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (errno == ERANGE || end == nullptr || *end != '\0') {
        return std::nullopt;
    }
    return value;
}

} // namespace

const char* atlasName(GlyphAtlasFormat format) {
    return format == GlyphAtlasFormat::grayscale ? "grayscale" : "bgra";
}

AtlasLog defaultAtlasLog() {
    return [](AtlasLogLevel level, const std::string& line) {
        const QString text = QString::fromStdString(line);
        switch (level) {
        case AtlasLogLevel::info:
            qCInfo(glAtlasLog).noquote() << text;
            break;
        case AtlasLogLevel::error:
            qCWarning(glAtlasLog).noquote() << text;
            break;
        case AtlasLogLevel::fault:
            qCCritical(glAtlasLog).noquote() << text;
            break;
        }
    };
}

int atlasSizeLimit(const char* environmentValue, int deviceMaxTextureSize, bool isColor) {
    if (const auto value = parseWholeNumber(environmentValue)) {
        // The upper cap is applied last and so wins over the floor of 256. With a device limit of
        // 8192, "100" gives 256, "3000" stays 3000 and "99999" gives 8192. Negative numbers also
        // end at 256. Text that is not a whole number selects the fixed default.
        const long long cap = std::min(deviceMaxTextureSize, absoluteEdgeCap);
        return static_cast<int>(std::min(std::max(*value, 256LL), cap));
    }
    return isColor ? 4096 : 8192;
}

int GlyphAtlas::maxAtlasSize(const GlDevice& device, bool isColor) {
    return atlasSizeLimit(std::getenv("BRISEL_ATLAS_MAX"), device.maxTextureSize(), isColor);
}

GlPixelFormat GlyphAtlas::pixelFormat() const {
    return format_ == GlyphAtlasFormat::grayscale ? GlPixelFormat::r8 : GlPixelFormat::bgra8;
}

std::unique_ptr<GlyphAtlas> GlyphAtlas::make(std::shared_ptr<GlDevice> device, int initialSize,
                                             int maxSize, GlyphAtlasFormat format, AtlasLog log) {
    // The edge is at least 256 even when maxSize is less, and the limit is then raised to match,
    // so size_ never starts above maxSize_. An initial size of 1024 with a limit of 512 starts at
    // 512; with a limit of 100, both become 256.
    const int size = std::max(256, std::min(initialSize, maxSize));
    auto texture = device->makeTexture(format == GlyphAtlasFormat::grayscale ? GlPixelFormat::r8
                                                                             : GlPixelFormat::bgra8,
                                       size, size);
    if (!texture) {
        return nullptr;
    }
    return std::unique_ptr<GlyphAtlas>(new GlyphAtlas(std::move(device), std::move(*texture), size,
                                                      std::max(maxSize, size), format,
                                                      std::move(log)));
}

GlyphAtlas::GlyphAtlas(std::shared_ptr<GlDevice> device, GlTexture texture, int size, int maxSize,
                       GlyphAtlasFormat format, AtlasLog log)
    : device_(std::move(device)), format_(format),
      bytesPerPixel_(format == GlyphAtlasFormat::grayscale ? 1 : 4), maxSize_(maxSize), size_(size),
      texture_(std::move(texture)),
      dataSize_(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) *
                static_cast<std::size_t>(bytesPerPixel_)),
      log_(std::move(log)) {
    data_ = zeroedTexels(dataSize_);
}

void GlyphAtlas::FreeTexels::operator()(std::uint8_t* texels) const {
    // The deleter carries the length because munmap needs it; it must be the one the mapping was
    // made with.
    munmap(texels, count);
}

// Anonymous mappings start zero-filled, so no clearing pass is needed, and MAP_POPULATE brings the
// pages in at once instead of on first write. A count of 0 makes mmap fail and so throws, as does
// lack of memory.
GlyphAtlas::Texels GlyphAtlas::zeroedTexels(std::size_t count) {
    void* texels = mmap(nullptr, count, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (texels == MAP_FAILED) {
        throw std::bad_alloc();
    }
    return Texels(static_cast<std::uint8_t*>(texels), FreeTexels{count});
}

void GlyphAtlas::log(AtlasLogLevel level, const std::string& line) const {
    if (log_) {
        log_(level, line);
    }
}

// Fills shelves from left to right, each as tall as its tallest slot. In an atlas of 256, a slot
// 12 wide at x 250 would end at 262, so it opens a new shelf below. A call that fails may already
// have moved to that new shelf, and the growth test in allocate reads the moved nextY_.
std::optional<AtlasRegion> GlyphAtlas::packShelf(int w, int h) {
    if (w > size_ || h > size_) {
        return std::nullopt;
    }
    if (nextX_ + w > size_) {
        nextX_ = 0;
        nextY_ += rowHeight_;
        rowHeight_ = 0;
    }
    if (nextY_ + h > size_) {
        return std::nullopt;
    }
    const AtlasRegion slot{nextX_, nextY_, w, h};
    nextX_ += w;
    rowHeight_ = std::max(rowHeight_, h);
    return slot;
}

// Tries the current space, then growth, then a reset. didReset_ describes just the latest call:
// when it is true, the regions given out before are void and their glyphs have to be drawn again.
// An empty result can mean a size of zero or less, a frozen atlas or a slot that cannot fit.
std::optional<AtlasRegion> GlyphAtlas::allocate(int width, int height) {
    didReset_ = false;
    if (width <= 0 || height <= 0) {
        return std::nullopt;
    }
    // One texel is added on each side for the border that finishWrite fills. A 10 by 20 glyph
    // takes a slot of 12 by 22, and the caller gets the inner region, one texel in from the slot's
    // corner.
    const int slotW = width + 2;
    const int slotH = height + 2;
    const auto inner = [&](const AtlasRegion& slot) {
        return AtlasRegion{slot.x + 1, slot.y + 1, width, height};
    };
    if (const auto slot = packShelf(slotW, slotH)) {
        return inner(*slot);
    }
    // Growth and reset both change what existing coordinates point at, so a frozen atlas gives up
    // on the glyph instead. The message appears once, until a growth clears the flag.
    if (frozen_) {
        if (!loggedFrozenMiss_) {
            log(AtlasLogLevel::fault, std::string("glyph atlas (") + atlasName(format_) +
                                          ") frozen and full; glyphs will be skipped this frame");
            loggedFrozenMiss_ = true;
        }
        return std::nullopt;
    }
    if (slotW > maxSize_ || slotH > maxSize_) {
        return std::nullopt;
    }
    // Doubles until the slot fits below the current shelf. At size 1024 with nextY_ 1000 and a
    // slot 40 high, 1040 is needed, so the target is 2048. The last doubling may pass maxSize_ and
    // is cut back after the loop.
    int target = size_;
    while (target < maxSize_) {
        if (target >= std::max(slotW, slotH) && target >= nextY_ + slotH) {
            break;
        }
        target *= 2;
    }
    target = std::min(target, maxSize_);
    if (target > size_) {
        grow(target);
        // A failed grow leaves the size as it was, so this attempt can fail as well, and control
        // goes on to the reset.
        if (const auto slot = packShelf(slotW, slotH)) {
            return inner(*slot);
        }
    }
    if (!loggedResetOverflow_) {
        log(AtlasLogLevel::error, std::string("glyph atlas (") + atlasName(format_) +
                                      ") reset at size " + std::to_string(size_) +
                                      ": glyph working set exceeds capacity");
        loggedResetOverflow_ = true;
    }
    reset();
    didReset_ = true;
    // Even an empty atlas can refuse: if growth failed, the slot may still be larger than the
    // current edge.
    if (const auto slot = packShelf(slotW, slotH)) {
        return inner(*slot);
    }
    return std::nullopt;
}

// No member changes until the new texture exists, so a failed allocation leaves the old atlas
// fully usable. Regions keep their texel positions, but positions expressed as a fraction of the
// edge change with the size.
void GlyphAtlas::grow(int n) {
    if (n <= size_) {
        return;
    }
    const std::size_t oldRow = static_cast<std::size_t>(size_) * bytesPerPixel_;
    const std::size_t newRow = static_cast<std::size_t>(n) * bytesPerPixel_;
    const std::size_t grownSize = newRow * static_cast<std::size_t>(n);
    Texels grown = zeroedTexels(grownSize);
    // Rows are copied one at a time because the stride differs. Going from 1024 to 2048 with one
    // byte per texel, row 3 moves from byte 3072 to byte 6144.
    for (int r = 0; r < size_; ++r) {
        std::memcpy(grown.get() + static_cast<std::size_t>(r) * newRow,
                    data_.get() + static_cast<std::size_t>(r) * oldRow, oldRow);
    }
    // Made from the grown copy: it holds every write so far, held ones included.
    auto texture = device_->makeTexture(pixelFormat(), n, n, grown.get());
    if (!texture) {
        log(AtlasLogLevel::error, std::string("glyph atlas (") + atlasName(format_) + ") grow to " +
                                      std::to_string(n) + " failed: texture allocation");
        return;
    }
    log(AtlasLogLevel::info, std::string("glyph atlas (") + atlasName(format_) +
                                 ") grow: " + std::to_string(size_) + " -> " + std::to_string(n));
    pendingUpload_.reset();
    size_ = n;
    data_ = std::move(grown);
    dataSize_ = grownSize;
    texture_ = std::move(*texture);
    loggedFrozenMiss_ = false;
    loggedResetOverflow_ = false;
}

// Keeps the size and clears the texels, so nothing of the old glyphs shows in the borders of new
// ones.
void GlyphAtlas::reset() {
    nextX_ = 0;
    nextY_ = 0;
    rowHeight_ = 0;
    data_ = zeroedTexels(dataSize_);
    uploadAll();
}

void GlyphAtlas::uploadAll() {
    if (uploadHolds_ > 0) {
        // Sent once at the release.
        pendingUpload_ = PendingUpload{0, 0, size_, size_};
        return;
    }
    pendingUpload_.reset();
    device_->upload(texture_, pixelFormat(), 0, 0, size_, size_, data_.get(), size_);
}

// The box excludes x1 and y1. The source starts at the box's first texel, and size_ goes along as
// the row length because the rows lie a full atlas width apart. At edge 1024 with 4 bytes per
// texel, (3, 2) starts at byte 8204.
void GlyphAtlas::upload(int x0, int y0, int x1, int y1) {
    const std::size_t first = (static_cast<std::size_t>(y0) * static_cast<std::size_t>(size_) +
                               static_cast<std::size_t>(x0)) *
                              static_cast<std::size_t>(bytesPerPixel_);
    device_->upload(texture_, pixelFormat(), x0, y0, x1 - x0, y1 - y0, data_.get() + first, size_);
}

void GlyphAtlas::releaseUploads() {
    // Holds nest: the inner releases just count down, and the last one sends the merged box. The
    // exchange empties the pending box as it is read, so it goes out once.
    if (uploadHolds_ > 0 && --uploadHolds_ > 0) {
        return;
    }
    if (const auto pending = std::exchange(pendingUpload_, std::nullopt)) {
        upload(pending->x0, pending->y0, pending->x1, pending->y1);
    }
}

std::uint8_t* GlyphAtlas::texel(int x, int y) const {
    return data_.get() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(size_) +
                          static_cast<std::size_t>(x)) *
                             static_cast<std::size_t>(bytesPerPixel_);
}

// Expects 4 bytes per pixel with tightly packed rows, and stores them in reverse order, so the
// last source row lands in the region's first. A one-byte atlas takes the fourth byte of each
// pixel. A size mismatch or too few bytes leaves the atlas unchanged without any report.
void GlyphAtlas::write(const AtlasRegion& region, const std::vector<std::uint8_t>& pixels,
                       int width, int height) {
    const int w = region.width;
    const int h = region.height;
    if (w != width || h != height || w <= 0 || h <= 0 ||
        pixels.size() < static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4) {
        return;
    }
    for (int j = 0; j < h; ++j) {
        const std::uint8_t* src =
            pixels.data() + static_cast<std::size_t>(h - 1 - j) * static_cast<std::size_t>(w) * 4;
        std::uint8_t* dst = texel(region.x, region.y + j);
        if (bytesPerPixel_ == 4) {
            std::memcpy(dst, src, static_cast<std::size_t>(w) * 4);
        } else {
            for (int k = 0; k < w; ++k) {
                dst[k] = src[4 * k + 3];
            }
        }
    }
    finishWrite(region);
}

bool GlyphAtlas::writeRows(const AtlasRegion& region, const std::uint8_t* top, std::size_t stride,
                           int sourceBytesPerPixel, int width, int height) {
    const int w = region.width;
    const int h = region.height;
    // One-byte sources are refused for a four-byte atlas; the other pairings work. stride counts
    // bytes, and the caller must make sure that all height rows can be read, since no buffer
    // length is passed in.
    if (w != width || h != height || w <= 0 || h <= 0 || top == nullptr ||
        (sourceBytesPerPixel != 1 && sourceBytesPerPixel != 4) ||
        (sourceBytesPerPixel == 1 && bytesPerPixel_ != 1)) {
        return false;
    }
    for (int j = 0; j < h; ++j) {
        const std::uint8_t* src = top + static_cast<std::size_t>(h - 1 - j) * stride;
        std::uint8_t* dst = texel(region.x, region.y + j);
        if (sourceBytesPerPixel == bytesPerPixel_) {
            std::memcpy(dst, src, static_cast<std::size_t>(w) * sourceBytesPerPixel);
        } else {
            for (int k = 0; k < w; ++k) {
                dst[k] = src[4 * k + 3];
            }
        }
    }
    finishWrite(region);
    return true;
}

// Repeats the region's edge texels into the border, so a sample landing just outside the glyph
// reads its own edge and not a neighbour.
void GlyphAtlas::finishWrite(const AtlasRegion& region) {
    const int bpp = bytesPerPixel_;
    const int x = region.x;
    const int y = region.y;
    const int w = region.width;
    const int h = region.height;
    const int gx0 = std::max(0, x - 1);
    const int gy0 = std::max(0, y - 1);
    const int gx1 = std::min(x + w + 1, size_);
    const int gy1 = std::min(y + h + 1, size_);
    const auto pixel = static_cast<std::size_t>(bpp);
    const std::size_t rowBytes = static_cast<std::size_t>(w) * pixel;
    // The rows above and below come first: the side loop also runs over them, and so fills the
    // corners from texels already copied.
    for (int r = gy0; r < y; ++r) {
        std::memcpy(texel(x, r), texel(x, y), rowBytes);
    }
    for (int r = y + h; r < gy1; ++r) {
        std::memcpy(texel(x, r), texel(x, y + h - 1), rowBytes);
    }
    // The side columns, one texel wide (or none at an atlas edge), row by row from the
    // region's first texel; the texel size is a constant of each loop.
    const auto sides = [&]<std::size_t bytes>() {
        const std::size_t rowStride = static_cast<std::size_t>(size_) * bytes;
        const std::size_t right = static_cast<std::size_t>(w - 1) * bytes;
        const bool left = gx0 < x;
        const bool rightSide = x + w < gx1;
        std::uint8_t* first = texel(x, gy0);
        for (int r = gy0; r < gy1; ++r, first += rowStride) {
            if (left) {
                std::memcpy(first - bytes, first, bytes);
            }
            if (rightSide) {
                std::memcpy(first + right + bytes, first + right, bytes);
            }
        }
    };
    if (bpp == 1) {
        sides.operator()<1>();
    } else {
        sides.operator()<4>();
    }
    if (uploadHolds_ == 0) {
        upload(gx0, gy0, gx1, gy1);
        return;
    }
    if (!pendingUpload_) {
        pendingUpload_ = PendingUpload{gx0, gy0, gx1, gy1};
        return;
    }
    PendingUpload& p = *pendingUpload_;
    // The union may take in texels that no write touched: (0, 0, 10, 10) and (50, 20, 60, 30)
    // become (0, 0, 60, 30). That does no harm, as data_ holds the current content of the whole
    // atlas.
    p = {std::min(p.x0, gx0), std::min(p.y0, gy0), std::max(p.x1, gx1), std::max(p.y1, gy1)};
}

} // namespace brisel
