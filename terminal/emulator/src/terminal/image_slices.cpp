#include "terminal/terminal_dispatch.h"

namespace brisel {

namespace {

// Whether `later`, placed over `earlier` on one line, hides all of it.
bool covers(const TerminalImage& later, const TerminalImage& earlier, double cellWidth) {
    if (later.staysUnderNewImages() || earlier.staysUnderNewImages()) {
        return false;
    }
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
        BufferLine& line = cursorScreenLine(b.y());
        TerminalImageList images = line.images().value_or(TerminalImageList{});
        std::erase_if(images, [&](const std::shared_ptr<TerminalImage>& earlier) {
            return covers(*slice, *earlier, cellWidth);
        });
        images.push_back(slice);
        line.setImages(std::move(images));
        markRowDirty(b.y());
        const int column = b.x();
        const std::int64_t yBase = b.yBase();
        const std::int64_t linesTop = b.linesTop();
        dispatch_->lineFeed();
        b.setX(column);
        scrolled = scrolled || b.yBase() != yBase || b.linesTop() != linesTop;
    }
    if (!slices.empty()) {
        b.recountLinesWithImages();
    }
    return scrolled;
}

} // namespace brisel
