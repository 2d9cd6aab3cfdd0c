#pragma once

// Images of rows the CPU pass drew, so that a row shown again unchanged (scrolled, or left
// alone by the pass) costs one blit. A row earns an image the second time it is drawn with
// the same inputs, and only when everything it draws stays inside its own band: then its
// pixels depend on nothing but its line, its own view state and the view's.
//
// Thread: the GUI thread.

#include <QColor>
#include <QImage>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <terminal/emulator/link_match.h>
#include <terminal/text/terminal_text_layout.h>

namespace brisel {

class PainterRowCache {
public:
    /// What every row's pixels depend on besides its line: a change drops every image.
    struct ViewState {
        std::uint64_t styleEpoch = 0;
        std::uint64_t fontSet = 0;
        double cellWidth = 0;
        double cellHeight = 0;
        double scale = 1;
        int width = 0;
        int cols = 0;
        QImage::Format format = QImage::Format_Invalid;
        QColor foreground;
        QColor background;
        QColor decoration;
        QColor selectionBackground;
        QColor selectionForeground;
        bool reverseColors = false;
        bool fontSmoothing = false;
        bool antialiasBlocks = false;
        bool customGlyphs = false;
        bool textBlinkVisible = false;
        bool commandActive = false;
        bool inlineImages = false;
        LinkHighlightMode linkMode = LinkHighlightMode::hover;
        friend bool operator==(const ViewState&, const ViewState&) = default;
    };
    /// A row's own inputs besides its line's serial.
    struct RowState {
        std::uint64_t generation = 0;
        std::optional<ColumnSpan> selected;
        std::optional<ColumnRange> link;
        friend bool operator==(const RowState&, const RowState&) = default;
    };

    /// Starts a pass under `state`; at most `bound` rows are kept (then only those of `shown`).
    void beginPass(const ViewState& state, std::size_t bound);
    /// The row's image when it has one for exactly these inputs.
    const QImage* image(std::uint64_t serial, const RowState& state) const;
    /// The row was drawn before with these inputs and stayed inside its band.
    bool drawnContained(std::uint64_t serial, const RowState& state) const;
    /// The row was drawn straight to the target.
    void noteDrawn(std::uint64_t serial, const RowState& state, bool contained);
    void store(std::uint64_t serial, const RowState& state, QImage image);
    /// Over the bound: keeps only the rows whose serials are in `shown`.
    void prune(const std::unordered_set<std::uint64_t>& shown);
    bool overBound() const { return rows_.size() > bound_; }
    std::size_t size() const { return rows_.size(); }
    std::size_t imageCount() const;

private:
    struct Entry {
        RowState state;
        bool contained = false;
        QImage image;
    };
    std::optional<ViewState> view_;
    std::size_t bound_ = 0;
    std::unordered_map<std::uint64_t, Entry> rows_;
};

} // namespace brisel
