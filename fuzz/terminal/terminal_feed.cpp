// Feeds arbitrary bytes to an 80x24 terminal, in blocks whose sizes come from the input, and
// checks the screen's invariants after every block: the cursor inside the screen, every row as
// wide as the screen, no cell wider than its line, the scroll region on the screen.
#include <cstdio>
#include <cstdlib>

#include <terminal/emulator/terminal.h>

namespace {

class SilentDelegate : public brisel::TerminalDelegate {
public:
    void sendReply(brisel::Terminal&, brisel::ByteSpan) override {}
    void currentDirectoryChanged(brisel::Terminal&) override {}
    void makeImageFromPixels(brisel::Terminal&, brisel::Bytes, int, int) override {}
};

[[noreturn]] void fail(const char* what, long a, long b) {
    std::fprintf(stderr, "screen invariant broken: %s (%ld, %ld)\n", what, a, b);
    std::abort();
}

void checkInvariants(brisel::Terminal& t) {
    brisel::Buffer& b = *t.buffer;
    if (b._x < 0 || b._x > t.cols || b._y < 0 || b._y >= t.rows) {
        fail("cursor outside the screen", b._x, b._y);
    }
    if (b._scrollTop < 0 || b._scrollBottom >= t.rows || b._scrollTop > b._scrollBottom) {
        fail("scroll region", b._scrollTop, b._scrollBottom);
    }
    if (b._yBase + t.rows > b._lines.count()) {
        fail("screen rows missing from the line list", static_cast<long>(b._yBase),
             static_cast<long>(b._lines.count()));
    }
    for (int r = 0; r < t.rows; ++r) {
        const brisel::BufferLine& line = b.lineAt(b._yBase + r);
        if (line.dataSize() != t.cols) {
            fail("row width", r, line.dataSize());
        }
        for (int c = 0; c < line.dataSize(); ++c) {
            const int w = line.cell(c).width;
            if (w < 0 || w > 2 || c + w > line.dataSize()) {
                fail("cell wider than its line", r, c);
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto delegate = std::make_shared<SilentDelegate>();
    brisel::TerminalOptions options;
    options.cols = 80;
    options.rows = 24;
    options.scrollback = 100;
    brisel::Terminal terminal(delegate, options);
    std::size_t i = 0;
    std::uint8_t seed = size > 0 ? data[0] : 0;
    while (i < size) {
        seed = static_cast<std::uint8_t>(seed * 37 + 11);
        const std::size_t block = std::min<std::size_t>(size - i, 1 + seed % 64);
        terminal.feed(brisel::ByteSpan(data + i, block));
        checkInvariants(terminal);
        i += block;
    }
    return 0;
}
