#include <terminal/emulator/terminal.h>

namespace brisel {

bool Terminal::placeImageSlices(const std::vector<std::shared_ptr<TerminalImage>>& slices) {
    Buffer& b = *buffer_;
    bool scrolled = false;
    for (const auto& slice : slices) {
        BufferLine& line = cursorScreenLine(b.y());
        TerminalImageList images = line.images().value_or(TerminalImageList{});
        images.push_back(slice);
        line.setImages(std::move(images));
        markRowDirty(b.y());
        const int column = b.x();
        const std::int64_t yBase = b.yBase();
        const std::int64_t linesTop = b.linesTop();
        lineFeed();
        b.setX(column);
        scrolled = scrolled || b.yBase() != yBase || b.linesTop() != linesTop;
    }
    if (!slices.empty()) {
        b.recountLinesWithImages();
    }
    return scrolled;
}

} // namespace brisel
