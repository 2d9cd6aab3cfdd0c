// Builds terminal states from arbitrary bytes (sizes, cursors, margins, rows of cells with odd
// graphemes, widths and links), imports each twice (cold, then through the row templates), then
// feeds the rest of the input as output: replies, OSC, modes and printing on the imported
// screens. After every step the screens must hold their invariants, and a rejected import must
// leave the terminal exactly as it was.
#include <cstdio>
#include <cstdlib>

#include <terminal/emulator/terminal.h>

namespace {

using Import = brisel::TerminalStateImport;

class ReplyingDelegate : public brisel::TerminalDelegate {
public:
    void sendReply(brisel::Terminal&, brisel::ByteSpan bytes) override {
        replyBytes += bytes.size();
    }
    void currentDirectoryChanged(brisel::Terminal&) override {}
    void makeImageFromPixels(brisel::Terminal&, brisel::Bytes, int, int) override {}
    std::optional<brisel::Bytes> readClipboard(brisel::Terminal&) override {
        return brisel::Bytes{'c', 'l', 'i', 'p'};
    }
    std::size_t replyBytes = 0;
};

[[noreturn]] void fail(const char* what, long a, long b) {
    std::fprintf(stderr, "import invariant broken: %s (%ld, %ld)\n", what, a, b);
    std::abort();
}

void checkScreens(brisel::Terminal& t) {
    for (brisel::Buffer* b : {t.normalBuffer.get(), t.altBuffer.get()}) {
        if (b->_cols != t.cols || b->_rows != t.rows) {
            fail("buffer size", b->_cols, b->_rows);
        }
        if (b->_x < 0 || b->_x > t.cols || b->_y < 0 || b->_y >= t.rows) {
            fail("cursor outside the screen", b->_x, b->_y);
        }
        if (b->savedX < 0 || b->savedX > t.cols || b->savedY < 0 || b->savedY >= t.rows) {
            fail("saved cursor outside the screen", b->savedX, b->savedY);
        }
        if (b->_scrollTop < 0 || b->_scrollBottom >= t.rows || b->_scrollTop > b->_scrollBottom) {
            fail("scroll region", b->_scrollTop, b->_scrollBottom);
        }
        if (b->_marginLeft < 0 || b->_marginRight >= t.cols || b->_marginLeft > b->_marginRight) {
            fail("margins", b->_marginLeft, b->_marginRight);
        }
    }
    brisel::Buffer& b = *t.buffer;
    if (b._yBase + t.rows > b._lines.count()) {
        fail("screen rows missing", static_cast<long>(b._yBase),
             static_cast<long>(b._lines.count()));
    }
    for (int r = 0; r < t.rows; ++r) {
        const brisel::BufferLine& line = b.lineAt(b._yBase + r);
        if (line.dataSize() != t.cols) {
            fail("row width", r, line.dataSize());
        }
        for (int c = 0; c < line.dataSize(); ++c) {
            const auto& cell = line.cell(c);
            if (cell.width < 0 || cell.width > 2 || c + cell.width > line.dataSize()) {
                fail("cell wider than its line", r, c);
            }
            if (cell.payload.code != 0 && !t.payloadCodes.contains(cell.payload.code)) {
                fail("cell link not held by the terminal", r, c);
            }
        }
    }
}

/// Reads the input byte by byte; zeros once it runs out.
struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
    std::int64_t small() { return static_cast<std::int8_t>(byte()); }
};

Import::Cursor cursorFrom(Reader& in) {
    Import::Cursor c;
    c.x = in.small();
    c.y = in.small();
    c.shape = static_cast<Import::CursorShape>(in.byte() % 3);
    c.visible = in.byte() % 2 == 0;
    return c;
}

Import::Screen screenFrom(Reader& in, std::int64_t columns, std::int64_t rows) {
    static const char* const graphemes[] = {
        "a",   "\xe4\xb8\xad", "e\xcc\x81", "ab", "\xff", "", "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd",
        "\r\n"};
    static const char* const links[] = {";https://a.example/", "id=1;https://b.example/", ";"};
    Import::Screen s;
    const std::int64_t count = std::max<std::int64_t>(0, rows + in.small() % 6);
    for (std::int64_t r = 0; r < count; ++r) {
        std::vector<Import::Cell> cells;
        const int n = in.byte() % 6;
        std::int64_t column = 0;
        for (int k = 0; k < n; ++k) {
            Import::Cell cell;
            column += in.small() % 4;
            cell.column = column;
            cell.grapheme = graphemes[in.byte() % 8];
            cell.width = in.byte() % 4;
            cell.style.foregroundRGB = in.byte() * 0x10101u;
            cell.style.bold = in.byte() % 2;
            if (const auto l = in.byte() % 5; l < 3) {
                cell.hyperlink = links[l];
            }
            column += std::max<std::int64_t>(cell.width, 1);
            cells.push_back(std::move(cell));
        }
        s.rows.emplace_back(std::move(cells), in.byte() % 2 == 0);
    }
    s.viewportStart = std::max<std::int64_t>(0, count - rows) + in.small() % 2;
    s.displayViewportStart = s.viewportStart - in.byte() % 3;
    s.cursor = cursorFrom(in);
    if (in.byte() % 2 == 0) {
        s.savedCursor = cursorFrom(in);
    }
    s.marginTop = in.small();
    s.marginBottom = in.small();
    s.marginLeft = in.small();
    s.marginRight = in.small() + columns / 2;
    for (int k = in.byte() % 4; k > 0; --k) {
        s.tabStops.push_back(in.small() + 64);
    }
    return s;
}

Import stateFrom(Reader& in) {
    Import state;
    state.columns = static_cast<std::int64_t>(in.byte() % 48) - 2;
    state.rows = static_cast<std::int64_t>(in.byte() % 16) - 1;
    const std::int64_t columns = std::max<std::int64_t>(state.columns, 1);
    const std::int64_t rows = std::max<std::int64_t>(state.rows, 1);
    state.primary = screenFrom(in, columns, rows);
    state.alternate = screenFrom(in, columns, rows);
    state.activeScreen = static_cast<Import::ActiveScreen>(in.byte() % 2);
    const std::uint8_t modes = in.byte();
    state.modes.origin = modes & 1;
    state.modes.leftRightMargin = modes & 2;
    state.modes.autoWrap = modes & 4;
    state.modes.insert = modes & 8;
    state.modes.mouseTracking = static_cast<Import::Modes::MouseTracking>(in.byte() % 5);
    state.modes.mouseEncoding = static_cast<Import::Modes::MouseEncoding>(in.byte() % 4);
    state.modes.keyboardEncoding = {
        static_cast<Import::Modes::KeyboardEncoding::Kind>(in.byte() % 3), in.byte() % 40u};
    state.title = "t";
    return state;
}

/// What a rejected import must leave alone.
struct Snapshot {
    std::int64_t cols, rows;
    brisel::Buffer* normal;
    brisel::Buffer* alternate;
    int x, y;
    std::size_t templates;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

Snapshot snapshot(const brisel::Terminal& t) {
    return {t.cols,       t.rows,       t.normalBuffer.get(),         t.altBuffer.get(),
            t.buffer->_x, t.buffer->_y, t.importedRowTemplates.size()};
}

void importChecked(brisel::Terminal& terminal, const Import& state) {
    const Snapshot before = snapshot(terminal);
    try {
        terminal.applyImportedState(state);
    } catch (const brisel::TerminalStateImportError&) {
        if (!(snapshot(terminal) == before)) {
            fail("rejected import changed the terminal", 0, 0);
        }
    }
    checkScreens(terminal);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto delegate = std::make_shared<ReplyingDelegate>();
    brisel::TerminalOptions options;
    options.cols = 20;
    options.rows = 6;
    options.scrollback = 10;
    brisel::Terminal terminal(delegate, options);
    Reader in{data, size};
    const Import state = stateFrom(in);
    importChecked(terminal, state);
    importChecked(terminal, state); // unchanged rows come from their templates
    // The rest is program output on the imported screens.
    while (in.at < size) {
        const std::size_t block = std::min<std::size_t>(size - in.at, 1 + in.byte() % 48);
        terminal.feed(brisel::ByteSpan(data + in.at, std::min(block, size - in.at)));
        in.at += std::min(block, size - in.at);
        checkScreens(terminal);
    }
    // A second state built from the same bytes read again, over the changed screens.
    Reader again{data, size, size / 2};
    importChecked(terminal, stateFrom(again));
    return 0;
}
