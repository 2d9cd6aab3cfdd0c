/*
 * Puts images on buffer lines and moves the cursor on behalf of image code. Slices of a picture go
 * one per line from the cursor down, each followed by a line feed, and an image wholly hidden by a
 * new slice is dropped from its line. The other functions edit the images of a chosen screen or
 * set the cursor.
 */
#include <algorithm>
#include <cassert>

#include "terminal/terminal_dispatch.h"

namespace brisel {

namespace {

// Whether `later`, placed over `earlier` on one line, hides all of it.
bool covers(const TerminalImage& later, const TerminalImage& earlier, double cellWidth) {
    if (later.staysUnderNewImages() || earlier.staysUnderNewImages()) {
        return false;
    }
    // With cells 10 wide, a later image at column 2 and 50 wide spans 20 to 70. An earlier one at
    // column 3 and 40 wide spans 30 to 70, so it is covered if it is no taller.
    const double start = later.col() * cellWidth;
    const double earlierStart = earlier.col() * cellWidth;
    return earlierStart >= start &&
           earlierStart + earlier.pixelWidth() <= start + later.pixelWidth() &&
           earlier.pixelHeight() <= later.pixelHeight();
}

} // namespace

bool Terminal::placeImageSlices(const std::vector<std::shared_ptr<TerminalImage>>& slices,
                                double cellWidth) {
    Buffer& b = *buffer_;
    bool scrolled = false;
    for (const auto& slice : slices) {
        BufferLine& line = b.lineAt(b.cursorRow());
        TerminalImageList images = line.images().value_or(TerminalImageList{});
        std::erase_if(images, [&](const std::shared_ptr<TerminalImage>& earlier) {
            return covers(*slice, *earlier, cellWidth);
        });
        images.push_back(slice);
        line.setImages(std::move(images));
        markRowDirty(b.y());
        // Both values are sampled before the line feed, because a change in either one counts as a
        // scroll.
        const std::int64_t yBase = b.yBase();
        const std::int64_t linesTop = b.linesTop();
        lineFeedForImage();
        scrolled = scrolled || b.yBase() != yBase || b.linesTop() != linesTop;
    }
    if (!slices.empty()) {
        // The loop sets images on the lines directly, so the buffer's count is brought up to date
        // once at the end.
        b.recountLinesWithImages();
    }
    return scrolled;
}

// The const screen only says which buffer to edit. It must be one of this terminal's own two, and
// comparing addresses yields the mutable one.
void Terminal::replaceLineImages(const Buffer& screen, std::int64_t row, TerminalImageList kept) {
    assert(&screen == normalBuffer_.get() || &screen == altBuffer_.get());
    Buffer& b = &screen == altBuffer_.get() ? *altBuffer_ : *normalBuffer_;
    b.replaceLineImages(row, std::move(kept));
}

void Terminal::attachLineImage(const Buffer& screen, std::int64_t row,
                               std::shared_ptr<TerminalImage> image) {
    assert(&screen == normalBuffer_.get() || &screen == altBuffer_.get());
    Buffer& b = &screen == altBuffer_.get() ? *altBuffer_ : *normalBuffer_;
    b.attachImage(std::move(image), row);
}

void Terminal::moveCursorForImage(std::int64_t col, BufferRow row) {
    Buffer& b = *buffer_;
    b.setX(static_cast<int>(std::clamp<std::int64_t>(col, 0, cols_)));
    // Turns a buffer row into a screen row: with the screen starting at 100, row 105 becomes 5.
    // The clamp still admits rows_ itself, so clampCursor has the last word.
    b.setY(static_cast<int>(std::clamp<std::int64_t>(row - b.bufferRow(ScreenRow(0)), 0, rows_)));
    dispatch_->clampCursor(Strict::yes);
}

void Terminal::setCursorForImage(int col, ScreenRow row) {
    buffer_->setX(col);
    buffer_->setY(static_cast<int>(row.value()));
}

} // namespace brisel
