#pragma once

// A real emulator fed real sequences, and readable forms of what the row layout gives back.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <terminal/bidi/terminal_bidi.h>
#include <terminal/emulator/terminal.h>

namespace brisel::testing {

#define CSI "\x1b["

class QuietDelegate : public TerminalDelegate {
public:
    void sendReply(Terminal&, ByteSpan) override {}
    void currentDirectoryChanged(Terminal&) override {}
    void makeImageFromPixels(Terminal&, Bytes, int, int) override {}
};

struct BidiScreenOptions {
    int cols = 10;
    int rows = 6;
    BidiPresentationState state;
    std::int64_t maximumParagraphRows = 500;
    std::int64_t scrollback = 100;
};

class BidiScreen {
public:
    explicit BidiScreen(BidiScreenOptions options = {});

    BidiScreen& feed(std::string_view bytes);
    ScreenReader screen() const { return terminal_->screen(); }
    Terminal& terminal() { return *terminal_; }
    int cols() const { return static_cast<int>(terminal_->cols()); }
    /// The buffer row of live screen row `row`.
    std::int64_t bufferRow(int row) const;

    /// The layout a consumer applies to a buffer row: explicit, paragraph, or none.
    std::optional<BidiRowLayout> layout(std::int64_t bufferRow,
                                        FontSetSerial font = FontSetSerial{1}) const;
    std::shared_ptr<const ParagraphResult> paragraph(std::int64_t bufferRow,
                                                     FontSetSerial font = FontSetSerial{1}) const;

    /// What the row shows from left to right: each visual cell's display, else its own text,
    /// a blank for an empty cell, as UTF-8.
    std::string visualText(std::int64_t bufferRow, const BidiRowLayout& layout) const;

private:
    std::shared_ptr<QuietDelegate> delegate_ = std::make_shared<QuietDelegate>();
    std::unique_ptr<Terminal> terminal_;
};

std::string utf8(std::u32string_view text);
/// The integers joined with spaces: "0 1 2".
std::string joined(const std::vector<int>& values);
/// Each visual cell's logical column, joined with spaces.
std::string logicalColumns(const BidiRowLayout& layout);

} // namespace brisel::testing
