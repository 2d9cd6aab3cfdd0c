// Image slices laid into a small terminal as the view lays them, between arbitrary output:
// each group of four bytes is either output (cursor moves, erases, scrolls) or a run of slices
// at some column, width, height and layering. After every placement no line may hold an
// unlayered image that a later unlayered one on it covers (redrawing in place keeps one copy),
// and the screen stays whole.

#include <memory>
#include <vector>

#include <terminal/emulator/terminal.h>
#include <terminal/model/terminal_image.h>

#include "broken_rule.h"
#include "screen_invariants.h"
#include "silent_delegate.h"

namespace {

constexpr double cellWidth = 7.5;

class Slice : public brisel::TerminalImage {
public:
    Slice(int width, int height, int col, bool layered)
        : width_(width), height_(height), col_(col), layered_(layered) {}
    int pixelWidth() const override { return width_; }
    int pixelHeight() const override { return height_; }
    int col() const override { return col_; }
    void setCol(int col) override { col_ = col; }
    bool staysUnderNewImages() const override { return layered_; }

private:
    int width_;
    int height_;
    int col_;
    bool layered_;
};

bool covers(const brisel::TerminalImage& later, const brisel::TerminalImage& earlier) {
    return later.col() * cellWidth <= earlier.col() * cellWidth &&
           earlier.col() * cellWidth + earlier.pixelWidth() <=
               later.col() * cellWidth + later.pixelWidth() &&
           earlier.pixelHeight() <= later.pixelHeight();
}

void checkLines(const brisel::Terminal& t) {
    for (std::int64_t i = 0; i < t.buffer().lines().count(); ++i) {
        const auto& line = t.buffer().lines().peekLine(i);
        if (line == nullptr || !line->images()) {
            continue;
        }
        const auto& images = *line->images();
        for (std::size_t a = 0; a < images.size(); ++a) {
            for (std::size_t b = a + 1; b < images.size(); ++b) {
                if (!images[a]->staysUnderNewImages() && !images[b]->staysUnderNewImages() &&
                    covers(*images[b], *images[a])) {
                    fuzzing::broken("image slices", "a covered image stayed", static_cast<long>(i),
                                    static_cast<long>(a));
                }
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::SilentTerminal silent({.cols = 12, .rows = 5, .scrollback = 8});
    brisel::Terminal& t = silent.terminal();
    for (std::size_t at = 0; at + 4 <= size; at += 4) {
        const std::uint8_t* p = data + at;
        if (p[0] < 96) {
            // Output: the four bytes as they are.
            t.feed(brisel::ByteSpan(p, 4));
            continue;
        }
        const int rows = 1 + p[0] % 4;
        const int col = p[1] % 14;
        const int width = 1 + p[2] * 2;
        const int height = 1 + p[3] % 24;
        const bool layer = (p[0] & 0x10) != 0;
        std::vector<std::shared_ptr<brisel::TerminalImage>> slices;
        slices.reserve(static_cast<std::size_t>(rows));
        for (int r = 0; r < rows; ++r) {
            slices.push_back(std::make_shared<Slice>(width, height, col, layer));
        }
        t.placeImageSlices(slices, cellWidth);
        checkLines(t);
    }
    fuzzing::checkScreenInvariants(t);
    return 0;
}
