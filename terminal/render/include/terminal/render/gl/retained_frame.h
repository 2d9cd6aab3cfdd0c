#pragma once

// What a frame drew, kept to tell which pixels of the next frame a framebuffer that keeps its
// contents already holds: the drawable, the clear colour, the atlases, every row's buffers by
// identity with where they were shown, and the cursor lists. `planRetainedFrame` compares the
// key of the frame before with the next one's: the shift that moves the most kept rows into
// place (a scroll), and the pixel bands that must still be drawn.

#include <QSize>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include <terminal/render/gl/gl_records.h>

namespace brisel {

/// Where drawing reaches vertically: pixels from `bottom` to `top`, y up.
struct VerticalExtent {
    float bottom = 0;
    float top = 0;
    friend bool operator==(const VerticalExtent&, const VerticalExtent&) = default;
};

/// Pixel rows [bottom, top) of the drawable, y up.
struct PixelBand {
    int bottom = 0;
    int top = 0;
    int height() const { return top - bottom; }
    friend bool operator==(const PixelBand&, const PixelBand&) = default;
};

/// One row of a frame as it was drawn.
struct RetainedRow {
    /// Its buffers and image textures by identity, held so that no later object can take
    /// one's address while the key is kept.
    std::vector<std::shared_ptr<const void>> objects;
    float rowOffset = 0;
    /// Where it drew, its offset applied; none when it draws nothing.
    std::optional<VerticalExtent> extent;
    friend bool operator==(const RetainedRow&, const RetainedRow&) = default;
};

struct RetainedFrameKey {
    QSize drawable;
    unsigned framebuffer = 0;
    unsigned target = 0;
    QSize targetSize;
    double scale = 0;
    std::array<float, 4> clear{};
    /// The grayscale and colour atlas textures the rows sample.
    std::array<unsigned, 2> atlases{};
    std::vector<RetainedRow> rows;
    std::vector<ColorVertex> cursorColor;
    std::vector<GlyphVertex> cursorGray;
    std::vector<GlyphVertex> cursorColorGlyphs;
    bool operator==(const RetainedFrameKey&) const = default;
};

/// How a frame is drawn over the picture of the frame before.
struct RetainedFramePlan {
    /// Pixels the kept picture moves up (down when negative) before the bands are drawn.
    int shift = 0;
    /// The bands drawn anew, bottom first, apart from each other; none when the kept picture
    /// is the frame.
    std::vector<PixelBand> bands;
};

/// None when the frame is drawn whole: another drawable, target, scale, clear colour or atlas,
/// or more than `maxShare` of the drawable's height to draw anyway.
std::optional<RetainedFramePlan> planRetainedFrame(const RetainedFrameKey& before,
                                                   const RetainedFrameKey& now,
                                                   double maxShare = 0.75);

/// Where a row's lists reach as built; none when they draw nothing.
std::optional<VerticalExtent> drawExtent(const RowDrawData& data);

/// Where the cursor lists of a key reach; none when they are empty.
std::optional<VerticalExtent> cursorExtent(const RetainedFrameKey& key);

} // namespace brisel
