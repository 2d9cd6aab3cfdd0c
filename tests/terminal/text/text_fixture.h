/*
 * Lets a test drive the text layout without a window. Bytes go through TextScreen into the
 * terminal; row() then has the layout turn a screen row into segments, while the layout asks
 * PlainHost for selection, link mode, blinking and the like. Tests write the host's public fields
 * before building and read its counters afterwards.
 */
#pragma once

// A real emulator fed real sequences, a plain host standing in for the view's state, and the
// text layout on the pinned test fonts (tools/fonts.conf, offscreen platform).

#include <QGuiApplication>
#include <memory>
#include <string>
#include <string_view>

#include <terminal/emulator/terminal.h>
#include <terminal/text/terminal_text_layout.h>

namespace brisel::testing {

// Drops what the terminal reports back, so queries in the fed bytes go unanswered.
class QuietDelegate : public TerminalDelegate {
public:
    void sendReply(Terminal&, ByteSpan) override {}
    void currentDirectoryChanged(Terminal&) override {}
    void makeImageFromPixels(Terminal&, Bytes, int, int) override {}
};

/// The view's state the builder reads, as plain fields; records what it is asked to do.
class PlainHost : public TextLayoutHost {
public:
    std::optional<ViewSelection> selection;
    // With this default, a link needs both a highlighted range and the command flag to be
    // decorated.
    LinkHighlightMode mode = LinkHighlightMode::hoverWithModifier;
    std::optional<std::vector<LinkMatch::RowRange>> highlight;
    bool command = false;
    bool blinkVisible = true;
    bool customGlyphs = true;
    BidiHostPolicy policy = BidiHostPolicy::respectTerminal;
    // Not owned; null means the row is built without an image source.
    const InlineImageSource* images = nullptr;
    double scale = 1;
    QSizeF frame;
    // The sizes start at -1, which no real resize gives, so a test can tell that none has
    // happened.
    int resizedCols = -1, resizedRows = -1, resizes = 0, dirtyMarks = 0;

    std::optional<ViewSelection> activeSelection() const override { return selection; }
    LinkHighlightMode linkHighlightMode() const override { return mode; }
    std::optional<std::vector<LinkMatch::RowRange>> linkHighlightRange() const override {
        return highlight;
    }
    bool commandActive() const override { return command; }
    bool textBlinkVisible() const override { return blinkVisible; }
    bool customBlockGlyphs() const override { return customGlyphs; }
    QColor selectedTextBackgroundColor() const override {
        return QColor::fromRgbF(0, 166 / 255.0f, 178 / 255.0f, 1);
    }
    QColor selectedTextForegroundColor() const override { return Qt::black; }
    BidiHostPolicy bidiHostPolicy() const override { return policy; }
    const InlineImageSource* inlineImages() const override { return images; }
    double backingScale() const override { return scale; }
    QSizeF frameSize() const override { return frame; }
    // Zero leaves the whole frame width to the columns.
    double scrollerWidth() const override { return 0; }
    void resizeTerminal(int cols, int rows) override {
        resizedCols = cols;
        resizedRows = rows;
        ++resizes;
    }
    void updateCaretCell(const CellSize&) override {}
    void setNeedsDisplay() override {}
    void setLayerBackground(const QColor&) override {}
    // Counts calls and drops the range, so one call for several rows counts once.
    void markRowsDirty(int, int, BufferRow, BufferRow) override { ++dirtyMarks; }
    void scheduleDisplay() override {}
};

/// One QGuiApplication on the offscreen platform for the whole program.
void ensureGuiApplication();

QFont dejaVu(int pixels = 13);

class TextScreen {
public:
    explicit TextScreen(int cols = 80, int rows = 6, BidiPresentationState state = {});

    TextScreen& feed(std::string_view bytes);
    ScreenReader screen() const { return terminal_->screen(); }
    Terminal& terminal() { return *terminal_; }
    PlainHost& host() { return host_; }
    TerminalTextLayout& layout() { return *layout_; }
    FontService& fonts() { return fonts_; }
    /// The segments of live screen row `row`.
    RowSegments row(int row);
    // Link and selection calls take buffer rows, which differ from screen rows once lines have
    // scrolled off.
    std::int64_t bufferRow(int row) const { return screen().screenRow(row).bufferRow.value(); }

private:
    std::shared_ptr<QuietDelegate> delegate_ = std::make_shared<QuietDelegate>();
    std::unique_ptr<Terminal> terminal_;
    PlainHost host_;
    FontService fonts_;
    // Declared last so that it is destroyed first, while the fonts and the host it was built with
    // still exist.
    std::unique_ptr<TerminalTextLayout> layout_;
};

std::string utf8(const std::u16string& text);

} // namespace brisel::testing
