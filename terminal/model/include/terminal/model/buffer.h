#pragma once

// One screen of the terminal: the normal screen with scrollback, or the alternate screen
// without. It owns the ring of lines, the cursor, the scroll region, the margins, the tab
// stops, the saved cursor and the prompt bookkeeping.
//
// Rows are ring rows (0 is the oldest scrollback line) unless named screen rows; screen row y
// is ring row `yBase()` + y. The typed forms (rows.h: `ScreenRow`, `BufferRow`,
// `ScrollInvariantRow`) convert only here, so a row of one kind never passes for another. State is
// read through accessors and changed through operations; the modes printing obeys belong to the
// terminal (`PrintModes`, read from the owner).
//
// Thread: the terminal's (main) thread; no locks. Not copyable or movable: the ring's
// notifications and every line's owning-buffer link refer to this object.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <terminal/model/attribute.h>
#include <terminal/model/bidi.h>
#include <terminal/model/buffer_line.h>
#include <terminal/model/buffer_owner.h>
#include <terminal/model/char_data.h>
#include <terminal/model/char_sets.h>
#include <terminal/model/circular_buffer_line_list.h>
#include <terminal/model/line_flags.h>
#include <terminal/model/position.h>
#include <terminal/model/rows.h>
#include <terminal/model/semantic.h>

namespace brisel {

// The link from lines to the buffer that holds them; cleared when the buffer is destroyed.
struct BufferHandle {
    Buffer* buffer = nullptr;
};

class Buffer {
    friend struct BufferTestAccess;

public:
    // New lines of the narrowing reflow, inserted once at its end.
    struct InsertionSet {
        std::vector<BufferLinePtr> lines;
        std::int64_t start = 0;
        bool isNull = false;
    };

    // The line that starts the current prompt with the kind and column of its anchor mark.
    struct PromptStartMark {
        BufferLine* line = nullptr;
        SemanticPromptKind kind = SemanticPromptKind::initial;
        std::int64_t column = 0;
    };

    Buffer(int cols, int rows, int tabStopWidth, std::optional<std::int64_t> scrollback,
           BidiPresentationState defaultBidiState = BidiPresentationState::defaultState());
    ~Buffer();
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    // The cursor state DECSC saves and DECRC restores.
    struct SavedCursor {
        int x = 0;
        int y = 0;
        bool originMode = false;
        bool marginMode = false;
        bool wraparound = false;
        bool reverseWraparound = false;
        Attribute attr;
        const CharSetMap* charset = nullptr;
    };

    // Identity that is unique for the life of the process (addresses are reused).
    std::uint64_t serial() const { return serial_; }

    // --- Lines ---
    // The ring of lines, scrollback included; row 0 is the oldest line kept.
    const CircularBufferLineList& lines() const { return _lines; }
    CircularBufferLineList& lines() { return _lines; }

    // --- Cursor, view origin, region and margins: negative assignments are ignored ---
    int x() const { return _x; } // 0 ... cols; cols means a wrap is pending
    void setX(int value) {
        if (value >= 0) {
            _x = value;
        }
    }
    int y() const { return _y; } // screen row
    void setY(int value) {
        if (value >= 0) {
            _y = value;
        }
    }
    std::int64_t yDisp() const { return _yDisp; }
    void setYDisp(std::int64_t value) {
        if (value >= 0) {
            _yDisp = value;
        }
    }
    std::int64_t yBase() const { return _yBase; }
    void setYBase(std::int64_t value) {
        if (value >= 0) {
            _yBase = value;
        }
    }
    int scrollTop() const { return _scrollTop; }
    void setScrollTop(int value) {
        if (value >= 0) {
            _scrollTop = value;
        }
    }
    int scrollBottom() const { return _scrollBottom; }
    void setScrollBottom(int value) {
        if (value >= 0) {
            _scrollBottom = value;
        }
    }
    int marginLeft() const { return _marginLeft; }
    void setMarginLeft(int value) {
        if (value >= 0) {
            _marginLeft = value;
        }
    }
    int marginRight() const { return _marginRight; }
    void setMarginRight(int value) {
        if (value >= 0) {
            _marginRight = value;
        }
    }
    int cols() const { return _cols; }
    int rows() const { return _rows; }
    // Lines scrolled into the scrollback since the last full erase (for the debug lines).
    std::int64_t linesTop() const { return linesTop_; }
    void setLinesTop(std::int64_t value) { linesTop_ = value; }

    // --- Saved cursor ---
    const SavedCursor& savedCursor() const { return saved_; }
    void setSavedCursor(const SavedCursor& saved) { saved_ = saved; }

    // --- Scrollback, blanks, bidi default ---
    bool hasScrollback() const { return hasScrollback_; }
    const std::optional<std::int64_t>& scrollback() const { return scrollback_; }
    // Foreground default, background defaultInvertedColor; the attribute of `blankCell()`.
    // Printing does not use it: insert-mode blanks take the default attribute (an inverted
    // background would draw as a solid block) and the continuation cell of a wide character
    // takes the character's own attribute.
    const Attribute& curAttr() const { return curAttr_; }
    const BidiPresentationState& defaultBidiState() const { return defaultBidiState_; }
    void setDefaultBidiState(const BidiPresentationState& state) { defaultBidiState_ = state; }

    // --- Semantic prompt state ---
    const SemanticContent& semanticContent() const { return semanticContent_; }
    void setSemanticContent(const SemanticContent& content) { semanticContent_ = content; }
    SemanticInputState semanticInput() const { return semanticInput_; }
    void setSemanticInput(SemanticInputState state) { semanticInput_ = state; }
    const SemanticPromptClickMode& semanticClickMode() const { return semanticClickMode_; }
    void setSemanticClickMode(const SemanticPromptClickMode& mode) { semanticClickMode_ = mode; }
    bool semanticUsesSpecialCursorKeys() const { return semanticUsesSpecialCursorKeys_; }
    void setSemanticUsesSpecialCursorKeys(bool on) { semanticUsesSpecialCursorKeys_ = on; }
    const BufferLinePtr& semanticPromptStartLine() const { return semanticPromptStartLine_; }
    // A copy that carried the prompt's anchor mark onto another line moves the start there.
    void setSemanticPromptStartLine(BufferLinePtr line) {
        semanticPromptStartLine_ = std::move(line);
    }
    std::int64_t semanticPromptStartRowCache() const { return semanticPromptStartRowCache_; }
    std::int64_t semanticPromptRowScanCount() const { return semanticPromptRowScanCount_; }
    // Rows the prompt queries read beyond the cached start row (a diagnostic, never reset).
    // The queries read at most the window: the screen and one screen of history above it.
    std::int64_t semanticRowsVisited() const { return semanticRowsVisited_; }
    std::uint64_t semanticGroupCounter() const { return semanticGroupCounter_; }
    std::uint64_t activeSemanticGroupID() const { return activeSemanticGroupID_; }
    // No prompt: content none, input idle, no click mode, no start line, no active group.
    void resetSemanticPrompt();

    // --- Whole buffer ---
    void clear();
    void setScrollback(std::optional<std::int64_t> lines);
    void discardScrollback();
    void resize(int newCols, int newRows);
    void fillViewportRows(std::optional<Attribute> attribute = std::nullopt);
    void resetSavedCursor();
    // Ring capacity for `rows`: rows plus scrollback (capped at 2^31 - 1), or rows alone.
    std::int64_t linesCapacity(int rows) const;

    // --- Lines and cells ---
    BufferLinePtr makeBlankLine(const Attribute& attribute, IsWrapped isWrapped);
    BufferLinePtr makeEmptyLine(std::int64_t slot);
    BufferLinePtr blankLine();
    // A space in `attribute`'s colours without style, or in the creation value of curAttr.
    CharData blankCell(std::optional<Attribute> attribute = std::nullopt) const;
    // The null cell for a column outside the line.
    CharData charData(int col, std::int64_t row);
    CharData viewCharData(int col, std::int64_t row);
    std::optional<std::int64_t> rowIndexOfLine(std::int64_t hint, const BufferLine& line);
    // The line at a ring row (created on first read of an empty slot).
    BufferLine& lineAt(std::int64_t row) { return _lines.getLine(row); }
    // Reading makes an empty slot's line as the non-const form does: the line is what the slot
    // reads as anyway, so the buffer's state does not change.
    const BufferLine& lineAt(std::int64_t row) const {
        return const_cast<CircularBufferLineList&>(_lines).getLine(row);
    }

    // --- Rows of each kind, and where they meet ---
    ScreenRow cursorRow() const { return ScreenRow(_y); }
    BufferRow bufferRow(ScreenRow row) const { return BufferRow(_yBase + row.value()); }
    BufferRow bufferRow(ScrollInvariantRow row) const { return BufferRow(row.value() - linesTop_); }
    ScrollInvariantRow scrollInvariantRow(BufferRow row) const {
        return ScrollInvariantRow(linesTop_ + row.value());
    }
    /// True for a row of a line the list holds.
    bool holds(BufferRow row) const { return rowInRing(row.value()); }
    BufferLine& lineAt(BufferRow row) { return lineAt(row.value()); }
    const BufferLine& lineAt(BufferRow row) const { return lineAt(row.value()); }
    BufferLine& lineAt(ScreenRow row) { return lineAt(bufferRow(row)); }
    const BufferLine& lineAt(ScreenRow row) const { return lineAt(bufferRow(row)); }

    // --- Printing ---
    void printCharacter(const CharData& cell, BufferOwner& terminal);
    // The same for one cell of a run that shares `run`.
    void printCharacter(const CharData& cell, PrintRun& run);
    // Prints bytes[start, end) as single-width cells; returns how many bytes it consumed. The
    // cells' payload is `payload` when given, else the owner's active hyperlink, asked once.
    int printAsciiRun(std::span<const std::uint8_t> bytes, int start, int end,
                      const Attribute& attribute, BufferOwner& terminal,
                      std::optional<TinyAtom> payload = std::nullopt);
    // The same with the payload known and every byte in 0x20...0x7E, the payload taken in a
    // register: an optional built for the call goes through memory, and its load waits on the
    // narrow stores that built it.
    int printAsciiRun(std::span<const std::uint8_t> bytes, int start, int end,
                      const Attribute& attribute, BufferOwner& terminal, TinyAtom payload);
    // That call's common case, inline (a full-screen program prints a few characters between
    // two sequences): bytes in 0x20...0x7E that fit on the cursor's line before the right
    // limit, outside insert mode. False, with nothing written, for anything else.
    [[gnu::always_inline]] bool printAsciiInLine(std::span<const std::uint8_t> bytes,
                                                 const Attribute& attribute,
                                                 const PrintModes& modes, TinyAtom payload) {
        const auto n = static_cast<int>(bytes.size());
        if (modes.insertMode || _x + n - 1 > rightLimit(modes) || n == 0) {
            return false;
        }
        BufferLine& line = _lines.getLine(_yBase + _y);
        if (_x + n > line.dataSize()) {
            return false;
        }
        writeAsciiCells(line.data() + _x, bytes.data(), n,
                        asciiCellWords(payload, semanticContent_.cellCode(), attribute));
        line.advanceGenerationAfterText(_x, _x + n, static_cast<std::uint64_t>(n),
                                        BufferLine::EachCell::yes);
        line.blankCutNeighboursWithin(_x, _x + n);
        _x += n;
        return true;
    }
    // printCharacter's common case, inline: a cell of width one or two, with a code, that
    // fits on the cursor's line before the right limit, outside insert mode. False, with
    // nothing written, for anything else.
    [[gnu::always_inline]] bool printCellInLine(const CharData& cell, PrintRun& run) {
        const PrintModes& modes = run.owner().printModes();
        const int w = cell.width;
        if (modes.insertMode || w < 1 || w > 2 || cell.code == 0 ||
            _x + w - 1 > rightLimit(modes)) {
            return false;
        }
        const std::int64_t index = _yBase + _y;
        BufferLine* line = run.line(index);
        if (line == nullptr) {
            line = &cursorLine(run);
        }
        const int start = _x;
        if (start + w > line->dataSize()) {
            return false;
        }
        const TinyAtom payload = run.payload();
        const std::uint8_t semanticCode = semanticContent_.cellCode();
        CharData* cells = line->data() + start;
        cells[0] = cell;
        cells[0].payload = payload;
        cells[0].semanticContentCode = semanticCode;
        if (w == 2) {
            // The continuation cell carries the character's attribute, as printCharacter's.
            cells[1] = cells[0];
            cells[1].code = 0;
            cells[1].width = 0;
        }
        line->advanceGenerationAfterText(start, start + w, static_cast<std::uint64_t>(w),
                                         BufferLine::EachCell::no);
        _x = start + w;
        line->blankCutNeighbours(start, _x);
        run.noteWritten(start, _x);
        return true;
    }
    // Prints characters of width two that join nothing, as printCharacter would one by one,
    // with one line lookup and one generation step per row; returns how many it printed. It
    // stops early (the caller prints the rest one by one) at what the per-cell path treats
    // specially: insert mode, a character that would be dropped, a row with no room for both
    // halves.
    std::size_t printWideRun(std::span<const char32_t> codes, const Attribute& attribute,
                             PrintRun& run);

    // --- Tab stops ---
    void resetTabStops(int from, int tabStopWidth);
    const std::vector<bool>& tabStops() const { return tabStops_; }
    // Exactly these stops over the buffer's columns; columns past the list have none.
    void setTabStops(const std::vector<bool>& stops);
    void setTabStop(int col);
    void clearTabStop(int col);
    int nextTabStop(UseMargin useMargin, int from = -1) const;
    int previousTabStop(int from = -1) const;

    // --- Images ---
    bool hasLinesWithImages() const { return _linesWithImagesCount > 0; }
    std::int64_t linesWithImagesCount() const { return _linesWithImagesCount; }
    void clearLineImages(BufferRow row);
    // Appends an image to the line at `row` (created if the list has not made it yet); the
    // row lies inside the line list.
    void attachImage(std::shared_ptr<TerminalImage> image, std::int64_t row);
    // The line keeps only `kept` (none at all when it is empty), counted like the others.
    void replaceLineImages(std::int64_t row, TerminalImageList kept);
    void recountLinesWithImages();
    void installLineCallbacks();

    // --- Semantic prompts ---
    void beginSemanticGroup(std::int64_t row);
    bool beginSemanticGroupAtPromptLine(std::int64_t row);
    void addSemanticMark(SemanticPromptKind kind, std::int64_t row, std::int64_t column);
    std::optional<std::int64_t> semanticPromptStartRow();
    std::optional<PromptStartMark> currentPromptStartMark() const;
    std::optional<Position> semanticPromptAnchor();
    std::vector<SemanticPromptAnchor> semanticMarks(std::int64_t row);
    std::optional<SemanticPromptKind> semanticRowState(std::int64_t row);
    bool isRowInActiveSemanticGroup(std::int64_t row);
    std::optional<Position> semanticPromptRange(std::int64_t column, std::int64_t row);
    std::optional<std::int64_t> findActivePromptStartRow();
    bool rowHasActivePromptStart(std::int64_t row);
    std::optional<std::uint64_t> promptStartGroupOnRow(std::int64_t row,
                                                       std::optional<std::int64_t> startRow);
    std::optional<std::uint64_t> continuationGroupOnRow(std::int64_t row);
    // First ring row the prompt queries read: one screen above the screen's top.
    std::int64_t semanticWindowTop() const;
    // Whether a row-state walk cut at row `cut` still lies inside the current prompt.
    bool cutWalkContinuesPrompt(std::int64_t cut, std::optional<std::int64_t> start,
                                std::optional<std::uint64_t> expected);

private:
    bool rowInRing(std::int64_t row) const { return row >= 0 && row < _lines.count(); }
    int rightLimit(const PrintModes& modes) const {
        return modes.marginMode ? _marginRight : _cols - 1;
    }
    int leftLimit(const PrintModes& modes) const { return modes.marginMode ? _marginLeft : 0; }
    void wrapToNextLine(BufferOwner& terminal);
    // printCharacter after its wrap: the cell written at the cursor.
    void writeCharacter(const CharData& cell, PrintRun& run, const PrintModes& modes,
                        std::uint8_t semanticCode);
    // The cursor row's line, kept in the run until the cursor wraps.
    BufferLine& cursorLine(PrintRun& run);
    void makeRoomForInsert(BufferLine& line, int width, const PrintModes& modes);
    // Writes bytes as single-width cells from `out`, each `cell` with the byte as its code.
    // The cell goes as three words, the code in the low half of the first: three stores per
    // cell, not a copy of the template and a store of the code over it.
    static void writeAsciiCells(CharData* out, const std::uint8_t* in, int n,
                                const CharData& cell) {
        static_assert(sizeof(CharData) == 24 && offsetof(CharData, code) == 0 &&
                      std::endian::native == std::endian::little);
        std::array<std::uint64_t, 3> words;
        std::memcpy(words.data(), static_cast<const void*>(&cell), sizeof words);
        writeAsciiCells(out, in, n, words);
    }
    // The three words of a single-width cell with code 0, built in registers: a cell put
    // together on the stack by narrow stores and read back as words stalls both loads, once
    // for every run.
    static std::array<std::uint64_t, 3> asciiCellWords(TinyAtom payload, std::uint8_t semanticCode,
                                                       const Attribute& attribute) {
        static_assert(offsetof(CharData, width) == 4 && offsetof(CharData, payload) == 6 &&
                      offsetof(CharData, semanticContentCode) == 8 &&
                      offsetof(CharData, attribute) == 9 && sizeof(Attribute) == 15);
        std::uint64_t low = 0;  // attribute bytes 0 to 7
        std::uint64_t high = 0; // attribute bytes 7 to 14
        std::memcpy(&low, static_cast<const void*>(&attribute), 8);
        std::memcpy(&high, reinterpret_cast<const unsigned char*>(&attribute) + 7, 8);
        return {std::uint64_t{1} << 32 | std::uint64_t{payload.code} << 48, semanticCode | low << 8,
                high};
    }
    static void writeAsciiCells(CharData* out, const std::uint8_t* in, int n,
                                const std::array<std::uint64_t, 3>& words) {
        const std::uint64_t head = words[0] & ~std::uint64_t{0xFFFFFFFF};
        auto* bytes = reinterpret_cast<unsigned char*>(out);
        auto writeOne = [&](int i) {
            const std::uint64_t first = head | in[i];
            std::memcpy(bytes, &first, 8);
            std::memcpy(bytes + 8, words.data() + 1, 16);
            bytes += sizeof(CharData);
        };
        // Two at a time: the loop's own count and branch cost as much as a cell's stores.
        int i = 0;
        for (; i + 2 <= n; i += 2) {
            writeOne(i);
            writeOne(i + 1);
        }
        if (i < n) {
            writeOne(i);
        }
    }
    // printAsciiRun with `payload()` giving the cells' payload, asked at the first cell;
    // `Payload::printable` says the bytes lie in 0x20...0x7E.
    template <typename Payload>
    int printAsciiRunWith(std::span<const std::uint8_t> bytes, int start, int end,
                          const Attribute& attribute, BufferOwner& terminal, Payload payload);
    void setUpRing(CircularBufferLineList& ring);
    void shrinkCapacity(std::int64_t capacity);
    void reflowWider(int oldCols, int newCols, int newRows);
    void reflowNarrower(int oldCols, int newCols, int newRows);
    bool bottomLineHasContent() const;
    void growLines(int newCols);
    void placeCursor(const BufferLinePtr& head, std::int64_t offset, int newCols, int newRows);
    void moveViewForAddedLines(std::int64_t added, std::int64_t countToInsert, int newRows);
    void applyInsertions(const std::vector<InsertionSet>& sets, std::int64_t countToInsert);

    CircularBufferLineList _lines;
    std::int64_t _yDisp = 0;
    int _x = 0;
    int _y = 0;
    std::int64_t _yBase = 0;
    std::int64_t _linesWithImagesCount = 0;
    std::int64_t linesTop_ = 0;
    int _scrollBottom = 0;
    int _scrollTop = 0;
    std::vector<bool> tabStops_;
    SavedCursor saved_;
    int _marginLeft = 0;
    int _marginRight = 0;
    bool hasScrollback_ = false;
    int _cols = 0;
    int _rows = 0;
    std::optional<std::int64_t> scrollback_;
    Attribute curAttr_;
    SemanticContent semanticContent_ = SemanticContent::none();
    SemanticInputState semanticInput_ = SemanticInputState::idle;
    SemanticPromptClickMode semanticClickMode_ = SemanticPromptClickMode::none();
    bool semanticUsesSpecialCursorKeys_ = false;
    BufferLinePtr semanticPromptStartLine_;
    std::int64_t semanticPromptStartRowCache_ = 0;
    std::int64_t semanticPromptRowScanCount_ = 0;
    std::int64_t semanticRowsVisited_ = 0;
    std::uint64_t semanticGroupCounter_ = 0;
    std::uint64_t activeSemanticGroupID_ = 0;
    BidiPresentationState defaultBidiState_;
    std::shared_ptr<BufferHandle> handle_;
    std::uint64_t serial_;
};

} // namespace brisel
