#pragma once

// What the text layout reads of the view and asks it to do: the widget implements it, tests
// use a plain one. Thread: the GUI thread.

#include <QColor>
#include <QSizeF>
#include <optional>
#include <vector>

#include <terminal/emulator/link_match.h>
#include <terminal/model/bidi.h>
#include <terminal/model/position.h>
#include <terminal/model/rows.h>
#include <terminal/text/cell_metrics.h>

namespace brisel {

class InlineImageSource;

enum class LinkHighlightMode : std::uint8_t {
    hover,
    hoverWithModifier,
    always,
    alwaysWithModifier
};

/// The view's selection as made: start and end in either order.
struct ViewSelection {
    Position start;
    Position end;
};

class TextLayoutHost {
public:
    virtual ~TextLayoutHost() = default;

    virtual std::optional<ViewSelection> activeSelection() const = 0;
    virtual LinkHighlightMode linkHighlightMode() const = 0;
    virtual std::optional<std::vector<LinkMatch::RowRange>> linkHighlightRange() const = 0;
    /// The link modifier is held (Ctrl here).
    virtual bool commandActive() const = 0;
    virtual bool textBlinkVisible() const = 0;
    virtual bool customBlockGlyphs() const = 0;
    virtual QColor selectedTextBackgroundColor() const = 0;
    virtual QColor selectedTextForegroundColor() const = 0;
    virtual BidiHostPolicy bidiHostPolicy() const = 0;
    /// None: no placeholders are decoded.
    virtual const InlineImageSource* inlineImages() const = 0;

    /// Device pixels per point of the view's screen.
    virtual double backingScale() const = 0;
    /// The view's frame and the width its vertical scroller takes (0 when hidden).
    virtual QSizeF frameSize() const = 0;
    virtual double scrollerWidth() const = 0;
    /// Resizes the emulator to the grid, ending with its soft reset.
    virtual void resizeTerminal(int cols, int rows) = 0;
    /// The caret keeps its origin and takes the new cell size.
    virtual void updateCaretCell(const CellSize& cell) = 0;
    virtual void setNeedsDisplay() = 0;
    /// The CPU path's background (only when the GPU renderer is off).
    virtual void setLayerBackground(const QColor& color) = 0;
    /// Rows to redraw, counted from the view's top and as rows of the line list.
    virtual void markRowsDirty(int firstViewRow, int lastViewRow, BufferRow first,
                               BufferRow last) = 0;
    virtual void scheduleDisplay() = 0;
};

} // namespace brisel
