#pragma once

// What the GPU renderer reads of its terminal view; the view implements it, and the renderer
// holds it weakly (a view that is gone draws nothing). Thread: the GUI thread.

#include <QColor>
#include <QImage>
#include <QSizeF>
#include <cstdint>
#include <optional>
#include <utility>

#include <terminal/emulator/screen_reader.h>
#include <terminal/model/bidi.h>
#include <terminal/model/terminal_image.h>
#include <terminal/text/terminal_text_layout.h>

namespace brisel {

class InlineImageSource;

enum class GlBufferingMode : std::uint8_t {
    /// Each visible row keeps its own GPU buffers in the row cache.
    perRowPersistent,
    /// The rows' lists are concatenated into one frame list per frame.
    perFrameAggregated,
};

class GlRendererHost {
public:
    virtual ~GlRendererHost() = default;

    /// The terminal's screen as drawn now: the renderer's only view of the emulator.
    virtual ScreenReader screen() const = 0;
    virtual TerminalTextLayout& textLayout() = 0;
    /// The view's bounds in points.
    virtual QSizeF boundsSize() const = 0;
    /// Device pixels per point of the view's window (1 without one).
    virtual double windowBackingScale() const = 0;

    virtual QColor effectiveForegroundColor() const = 0;
    virtual QColor effectiveBackgroundColor() const = 0;
    virtual QColor effectiveCaretColor() const = 0;
    virtual QColor effectiveCaretTextColor() const = 0;

    virtual GlBufferingMode glBufferingMode() const = 0;
    /// A drawing scale that replaces the window's (no owner sets one).
    virtual std::optional<double> glScaleFactorOverride() const { return std::nullopt; }
    /// Absolute rows marked for redrawing since the last frame build; taken and cleared.
    virtual std::optional<std::pair<BufferRow, BufferRow>> takeGlDirtyRange() = 0;
    virtual BidiHostPolicy bidiHostPolicy() const = 0;
    virtual bool customBlockGlyphs() const = 0;
    virtual bool antiAliasCustomBlockGlyphs() const = 0;
    virtual bool textBlinkVisible() const = 0;
    virtual bool hasFocus() const = 0;
    /// The caret view's focus tracking: off draws the cursor as focused.
    virtual bool caretTracksFocus() const = 0;

    /// Redraws the whole view (the cursor's blink phase changed).
    virtual void setNeedsDisplay() = 0;

    /// Kitty images and placements; none without image support.
    virtual const InlineImageSource* inlineImages() const = 0;
    /// The picture of a line image (premultiplied, top row first); null for an image that
    /// has none.
    virtual const QImage* linePicture(const TerminalImage& image) const = 0;
};

} // namespace brisel
