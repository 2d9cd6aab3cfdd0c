#pragma once

// The text side of one terminal view: its font set and cell size, its colour and style caches,
// and the row builder both drawing paths draw from. The view's members of the same names
// forward here; what the builder reads of the view comes through `TextLayoutHost`.
//
// Thread: the GUI thread; nothing is locked.

#include <QFont>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <terminal/bidi/terminal_bidi.h>
#include <terminal/emulator/screen_reader.h>
#include <terminal/model/buffer_line.h>
#include <terminal/text/cell_metrics.h>
#include <terminal/text/cell_styles.h>
#include <terminal/text/font_service.h>
#include <terminal/text/row_segments.h>
#include <terminal/text/text_layout_host.h>

namespace brisel {

/// Columns [start, end) of a row.
struct ColumnSpan {
    int start = 0;
    int end = 0;
    friend bool operator==(const ColumnSpan&, const ColumnSpan&) = default;
};

class Terminal;
struct HyperlinkTarget;

/// A row's visual order as both drawing paths and the caret use it: an explicit row shown
/// right to left, the row's slice of its implicit paragraph, or none (logical order).
class RowVisualOrder {
public:
    RowVisualOrder() = default;
    RowVisualOrder(std::int64_t row, std::optional<BidiRowLayout> explicitLayout,
                   std::shared_ptr<const ParagraphResult> paragraph)
        : row_(row), explicit_(std::move(explicitLayout)), paragraph_(std::move(paragraph)) {}
    /// None, or a layout with at least one cell.
    const BidiRowLayout* layout() const;
    /// The visual column of a logical one (itself without a layout or outside it).
    int visualColumn(int logical) const;

private:
    std::int64_t row_ = 0;
    std::optional<BidiRowLayout> explicit_;
    std::shared_ptr<const ParagraphResult> paragraph_;
};

class TerminalTextLayout {
public:
    TerminalTextLayout(FontService& fonts, TextLayoutHost& host, const QFont& font,
                       QColor nativeForeground, QColor nativeBackground);

    const FontSet& fontSet() const { return styles_.fontSet(); }
    /// Assigns a font (family and pixel size) and runs `fontsChanged`.
    void setFont(const QFont& font);
    bool fontSmoothing() const { return fontSmoothing_; }
    void setFontSmoothing(bool on) { fontSmoothing_ = on; }
    double lineSpacing() const { return lineSpacing_; }
    void setLineSpacing(double spacing);
    const std::optional<CellSize>& cellDimension() const { return cellDimension_; }
    CellSize computeCellDimension() const;
    /// Recomputes the cell size and resizes the terminal after a font or spacing change.
    void fontsChanged();
    /// Drops the style caches and redraws everything.
    void colorsChanged(const ScreenReader& screen);
    void resetCaches() { styles_.resetCaches(); }
    CellStyles& styles() { return styles_; }
    FontService& fontService() { return fonts_; }

    GlyphSlotFit wideGlyphOffset(const FontFace& face, unsigned glyph, int cellCount) const;

    /// The row's visual order under the view's bidirectional policy.
    RowVisualOrder visualOrder(BufferRow row, int cols, const ScreenReader& screen) const;
    RowSegments buildRowSegments(BufferRow row, const BufferLine& line, int cols,
                                 const ScreenReader& screen);
    std::optional<ColumnSpan> selectedColumns(BufferRow row, int cols,
                                              const ScreenReader& screen) const;
    /// The hyperlink of a cell (the right half of a wide character belongs to its left half).
    std::optional<std::string> hyperlinkPayload(std::int64_t col, BufferRow row,
                                                const ScreenReader& screen) const;
    /// The link under the pointer at (col, buffer row) by the highlight mode: an explicit
    /// link's target and parameters, else the matched text with no parameters.
    std::optional<HyperlinkTarget> linkAt(std::int64_t col, std::int64_t row, bool modifierActive,
                                          Terminal& terminal) const;
    /// Rows of both ranges on screen are marked for redrawing, each once.
    void invalidateLinkHighlightRows(const std::optional<std::vector<LinkMatch::RowRange>>& before,
                                     const std::optional<std::vector<LinkMatch::RowRange>>& after,
                                     const ScreenReader& screen);

private:
    FontService& fonts_;
    TextLayoutHost& host_;
    CellStyles styles_;
    bool fontSmoothing_ = true;
    double lineSpacing_ = 1.0;
    std::optional<CellSize> cellDimension_;
};

/// The target and parameters of an OSC 8 payload ("params;uri"); none without a ";".
struct HyperlinkTarget {
    std::string target;
    std::map<std::string, std::string> parameters;
    friend bool operator==(const HyperlinkTarget&, const HyperlinkTarget&) = default;
};
std::optional<HyperlinkTarget> parseHyperlinkPayload(const std::string& payload);

} // namespace brisel
