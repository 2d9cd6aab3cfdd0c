#pragma once

// One screen of the terminal: the normal screen with scrollback, or the alternate screen
// without. It owns the ring of lines, the cursor, the scroll region, the margins, the tab
// stops, the saved cursor, the copies of the modes printing needs and the prompt bookkeeping.
//
// Rows are ring rows (0 is the oldest scrollback line) unless named screen rows; screen row y
// is ring row `_yBase` + y. Fields are public so that the emulator, the view and the renderer
// read them directly, as the rest of the terminal package does.
//
// Thread: the terminal's (main) thread; no locks. Not copyable or movable: the ring's
// notifications and every line's owning-buffer link refer to this object.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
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
#include <terminal/model/semantic.h>

namespace brisel {

// The link from lines to the buffer that holds them; cleared when the buffer is destroyed.
struct BufferHandle {
    Buffer* buffer = nullptr;
};

class Buffer {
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

    // --- Stored state ---
    CircularBufferLineList _lines;
    int xDisp = 0;
    std::int64_t _yDisp = 0;
    int xBase = 0;
    int _x = 0; // 0 ... _cols; _cols means a wrap is pending
    int _y = 0; // screen row
    std::int64_t _yBase = 0;
    std::int64_t _linesWithImagesCount = 0;
    std::int64_t linesTop = 0;
    int _scrollBottom = 0;
    int _scrollTop = 0;
    std::vector<bool> tabStops;
    int savedX = 0;
    int savedY = 0;
    bool savedOriginMode = false;
    bool savedMarginMode = false;
    bool savedWraparound = false;
    bool savedReverseWraparound = false;
    int _marginLeft = 0;
    int _marginRight = 0;
    Attribute savedAttr;
    const CharSetMap* savedCharset = nullptr;
    bool hasScrollback = false;
    int _cols = 0;
    int _rows = 0;
    std::optional<std::int64_t> scrollback;
    // Foreground default, background defaultInvertedColor; the attribute of `blankCell()`.
    // Printing does not use it: insert-mode blanks take the default attribute (an inverted
    // background would draw as a solid block) and the continuation cell of a wide character
    // takes the character's own attribute.
    Attribute curAttr;
    bool insertMode = false;
    bool marginMode = false;
    bool wraparound = false;
    SemanticContent semanticContent = SemanticContent::none();
    SemanticInputState semanticInput = SemanticInputState::idle;
    SemanticPromptClickMode semanticClickMode = SemanticPromptClickMode::none();
    bool semanticUsesSpecialCursorKeys = false;
    BufferLinePtr semanticPromptStartLine;
    std::int64_t semanticPromptStartRowCache = 0;
    std::int64_t semanticPromptRowScanCount = 0;
    // Rows the prompt queries read beyond the cached start row (a diagnostic, never reset).
    // The queries read at most the window: the screen and one screen of history above it.
    std::int64_t semanticRowsVisited = 0;
    std::uint64_t semanticGroupCounter = 0;
    std::uint64_t activeSemanticGroupID = 0;
    BidiPresentationState defaultBidiState;

    // --- Guarded accessors: negative assignments are ignored ---
    int x() const { return _x; }
    void setX(int value);
    int y() const { return _y; }
    void setY(int value);
    std::int64_t yDisp() const { return _yDisp; }
    void setYDisp(std::int64_t value);
    int scrollTop() const { return _scrollTop; }
    void setScrollTop(int value);
    int scrollBottom() const { return _scrollBottom; }
    void setScrollBottom(int value);
    std::int64_t yBase() const { return _yBase; }
    int cols() const { return _cols; }
    int rows() const { return _rows; }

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

    // --- Printing ---
    void printCharacter(const CharData& cell, BufferOwner& terminal);
    // Prints bytes[start, end) as single-width cells; returns how many bytes it consumed.
    int printAsciiRun(std::span<const std::uint8_t> bytes, int start, int end,
                      const Attribute& attribute, BufferOwner& terminal);

    // --- Tab stops ---
    void resetTabStops(int from, int tabStopWidth);
    void setTabStop(int col);
    void clearTabStop(int col);
    int nextTabStop(UseMargin useMargin, int from = -1) const;
    int previousTabStop(int from = -1) const;

    // --- Images ---
    bool hasLinesWithImages() const { return _linesWithImagesCount > 0; }
    void clearLineImages(std::int64_t row);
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
    int rightLimit() const { return marginMode ? _marginRight : _cols - 1; }
    int leftLimit() const { return marginMode ? _marginLeft : 0; }
    void wrapToNextLine(BufferOwner& terminal);
    void makeRoomForInsert(BufferLine& line, int width);
    void setUpRing(CircularBufferLineList& ring);
    void shrinkCapacity(std::int64_t capacity);
    void reflowWider(int oldCols, int newCols, int newRows);
    void reflowNarrower(int oldCols, int newCols, int newRows);
    bool bottomLineHasContent() const;
    void growLines(int newCols);
    void placeCursor(const BufferLinePtr& head, std::int64_t offset, int newCols, int newRows);
    void moveViewForAddedLines(std::int64_t added, std::int64_t countToInsert, int newRows);
    void applyInsertions(const std::vector<InsertionSet>& sets, std::int64_t countToInsert);

    std::shared_ptr<BufferHandle> handle_;
};

} // namespace brisel
