// A click inside the current prompt's input moves the shell cursor there, by cursor-key bytes
// or by a mouse report when the shell asked for one; and the prompt queries the host makes.
//
// The prompt input layout reads at most the screen and one screen of history above it: a
// prompt whose start lies further up (a long multi-line input, or a program that kept a prompt
// armed while it printed) costs no more than that, and its rows above count from the window.
#include <algorithm>

#include <terminal/emulator/terminal.h>

namespace brisel {
namespace {

enum class Step : std::uint8_t { right, left, up, down };

// The special forms exist only for right and left and take precedence over application cursor
// mode. Up and down use the ordinary keys in either case: up is "\x1b[A", or "\x1bOA" in
// application mode.
std::string stepBytes(Step step, bool applicationCursor, bool specialKeys) {
    if (specialKeys && (step == Step::right || step == Step::left)) {
        return step == Step::right ? "\x1b[1u" : "\x1b[1;1u";
    }
    const char final = step == Step::right  ? 'C'
                       : step == Step::left ? 'D'
                       : step == Step::up   ? 'A'
                                            : 'B';
    return std::string(applicationCursor ? "\x1bO" : "\x1b[") + final;
}

} // namespace

// A check without side effects that looks at neither the click position nor the layout. A true
// result can therefore still be followed by false from handleSemanticClick.
bool Terminal::isSemanticClickEligible(SemanticPromptClickModifiers modifiers,
                                       const SemanticPromptPointerSnapshot& snapshot) {
    const bool plainPress = snapshot.pressWasSemanticEligible && snapshot.clickCount == 1 &&
                            !snapshot.didDrag && !snapshot.selectionWasActive;
    return plainPress && semanticPromptClickBehavior_.admits(modifiers) &&
           !isCurrentBufferAlternate() && buffer_->semanticInput() == SemanticInputState::armed &&
           buffer_->semanticClickMode() != SemanticPromptClickMode::none();
}

// Checks the pointer facts here and leaves terminal state and position to semanticClickSequence.
// False means that no bytes were sent.
bool Terminal::handleSemanticClick(std::int64_t col, std::int64_t row,
                                   SemanticPromptClickModifiers modifiers,
                                   const SemanticPromptPointerSnapshot& snapshot) {
    if (!snapshot.pressWasSemanticEligible || snapshot.clickCount != 1 || snapshot.didDrag ||
        snapshot.selectionWasActive) {
        return false;
    }
    return semanticClickSequence(col, row, modifiers);
}

// Counts the input characters in columns below limit. Zero-width cells are skipped, so a
// double-width character counts once, as one cursor key press passes it. With a two-column prompt
// followed by "abcdef", limit 5 covers columns 2 to 4 and gives 3.
std::int64_t Terminal::inputCellCount(std::int64_t row, std::int64_t limit) {
    const BufferLine& line = buffer_->lineAt(row);
    // A line's cell count need not equal the terminal width, so both bound the loop.
    const std::int64_t end = std::min({std::int64_t{line.dataSize()}, cols_, limit});
    std::int64_t count = 0;
    for (std::int64_t col = 0; col < end; ++col) {
        const CharData& cell = line.cell(static_cast<int>(col));
        if (cell.width != 0 &&
            SemanticContent::fromCellCode(cell.semanticContentCode) == SemanticContent::input()) {
            ++count;
        }
    }
    return count;
}

// Walks down from the prompt start and records, for each row, how much input lies before it. Gives
// nullopt when there is no prompt, or when the prompt starts above the window and the window's
// first row no longer belongs to it.
std::optional<SemanticPromptInputLayout> Terminal::promptInputLayout() {
    Buffer& b = *buffer_;
    const auto start = b.semanticPromptStartRow();
    if (!start) {
        return std::nullopt;
    }
    // With yBase 500 and 24 rows the window starts at row 476; a short history starts at 0.
    const std::int64_t windowTop = std::max<std::int64_t>(0, b.yBase() - rows_);
    std::int64_t row = *start;
    if (row < windowTop) {
        // The rows between the prompt start and the window are not read; the window's first
        // row is taken when it still belongs to the prompt.
        row = windowTop;
        const BufferLine& line = b.lineAt(row);
        if (!line.isWrapped() && !b.isRowInActiveSemanticGroup(row)) {
            return std::nullopt;
        }
    }
    // The four vectors run in parallel, one entry per row. Ten input cells, a wrapped row with
    // four and a new logical line with five give rowStarts 0, 10, 15, logicalLines 0, 0, 1,
    // logicalLineStarts 0, 0, 15 and total 20, which includes one line break.
    SemanticPromptInputLayout layout;
    std::int64_t logicalLine = 0;
    std::int64_t logicalLineStart = 0;
    const std::int64_t count = b.lines().count();
    while (true) {
        layout.rows.push_back(row);
        layout.rowStarts.push_back(layout.total);
        layout.logicalLines.push_back(logicalLine);
        layout.logicalLineStarts.push_back(logicalLineStart);
        const std::int64_t cells = inputCellCount(row, cols_);
        layout.total += cells;
        // Kept apart from total, which also counts line breaks and so can be above zero without
        // any input.
        layout.hasInput = layout.hasInput || cells > 0;
        const std::int64_t next = row + 1;
        if (next >= count) {
            break;
        }
        // A wrapped row belongs to the row above it and is taken without asking for its group. It
        // adds no line break and keeps the logical line number.
        if (b.lineAt(next).isWrapped()) {
            row = next;
            continue;
        }
        if (!b.isRowInActiveSemanticGroup(next)) {
            break;
        }
        layout.total += 1; // the line break between two logical lines
        ++logicalLine;
        logicalLineStart = layout.total;
        row = next;
    }
    return layout;
}

std::optional<SemanticInputOffset> Terminal::inputOffset(std::int64_t col, std::int64_t row,
                                                         const SemanticPromptInputLayout& layout) {
    const auto it = std::find(layout.rows.begin(), layout.rows.end(), row);
    if (it == layout.rows.end()) {
        return std::nullopt;
    }
    const auto i = static_cast<std::size_t>(it - layout.rows.begin());
    const std::int64_t offset = layout.rowStarts[i] + inputCellCount(row, col);
    return SemanticInputOffset{offset, layout.logicalLines[i],
                               offset - layout.logicalLineStarts[i]};
}

// row is an index into the whole line list, history included, not a screen row. Both report modes
// and cursor keys need a prompt with input and a click on one of its rows; a click that fails this
// sends nothing.
bool Terminal::semanticClickSequence(std::int64_t col, std::int64_t row,
                                     SemanticPromptClickModifiers modifiers) {
    Buffer& b = *buffer_;
    if (!semanticPromptClickBehavior_.admits(modifiers) || isCurrentBufferAlternate() ||
        b.semanticInput() != SemanticInputState::armed || col < 0 || col >= cols_ || row < 0 ||
        row >= b.lines().count()) {
        return false;
    }
    const auto layout = promptInputLayout();
    if (!layout || !layout->hasInput ||
        std::find(layout->rows.begin(), layout->rows.end(), row) == layout->rows.end()) {
        return false;
    }
    const SemanticPromptClickMode mode = b.semanticClickMode();
    switch (mode.mode) {
    case SemanticPromptClickMode::Case::clickEventsAbsolute:
    case SemanticPromptClickMode::Case::clickEventsRelative: {
        std::int64_t reportRow = 0;
        if (mode.mode == SemanticPromptClickMode::Case::clickEventsAbsolute) {
            // One-based from the top of the screen: with yBase 100, row 104 gives 5. A prompt row
            // that lies in history is raised to 1.
            reportRow = std::clamp<std::int64_t>(row - b.yBase() + 1, 1, rows_);
        } else {
            const auto segment = b.semanticPromptRange(col, row);
            if (!segment || segment->row > row) {
                return false;
            }
            // Zero-based from the row where the prompt segment starts, so a click on that row
            // reports 0. A segment starting below the click was refused above, which keeps this
            // from going negative.
            reportRow = row - segment->row;
        }
        // An SGR mouse press of button 0. The column is one-based in both modes: column 7 on
        // report row 5 gives "\x1b[<0;8;5M".
        emitReply({std::string("\x1b[<0;") + std::to_string(col + 1) + ";" +
                   std::to_string(reportRow) + "M"});
        return true;
    }
    case SemanticPromptClickMode::Case::none:
        return false;
    case SemanticPromptClickMode::Case::cursorKeys:
        break;
    }

    // y counts from the screen's top, so yBase is added to compare it with the list indexes in the
    // layout.
    const std::int64_t cursorRow = b.yBase() + b.y();
    if (std::find(layout->rows.begin(), layout->rows.end(), cursorRow) == layout->rows.end()) {
        return false;
    }
    const BufferLine& clickLine = b.lineAt(row);
    std::int64_t clickCol = col;
    // A click on the second half of a double-width character is moved to its first half. With the
    // character in columns 4 and 5, a click on 5 would otherwise count it and put the cursor
    // behind it. One step is enough, since the cell reached has width 2.
    while (clickCol > 0 && clickCol < clickLine.dataSize() &&
           clickLine.cell(static_cast<int>(clickCol)).width == 0 &&
           clickLine.cell(static_cast<int>(clickCol - 1)).width == 2 &&
           SemanticContent::fromCellCode(
               clickLine.cell(static_cast<int>(clickCol - 1)).semanticContentCode) ==
               SemanticContent::input()) {
        --clickCol;
    }
    const auto cursor = inputOffset(b.x(), cursorRow, *layout);
    const auto click = inputOffset(clickCol, row, *layout);
    if (!cursor || !click) {
        return false;
    }
    const SemanticPromptCursorClickMode m = mode.cursorMode;
    // In line mode the cursor stays within its logical line; rows that merely wrap still count as
    // the same line.
    if (m == SemanticPromptCursorClickMode::line && click->logicalLine != cursor->logicalLine) {
        return false;
    }
    // Positive means the click is after the cursor. At zero there is nothing to send and the click
    // is not consumed.
    const std::int64_t d = click->offset - cursor->offset;
    if (d == 0) {
        return false;
    }
    const bool special = b.semanticUsesSpecialCursorKeys();
    std::string keys;
    const auto repeat = [&](Step step, std::int64_t times) {
        const std::string bytes = stepBytes(step, applicationCursor_, special);
        for (std::int64_t i = 0; i < times; ++i) {
            keys += bytes;
        }
    };
    const bool vertical = m == SemanticPromptCursorClickMode::conservativeVertical ||
                          m == SemanticPromptCursorClickMode::smartVertical;
    if (click->logicalLine != cursor->logicalLine && vertical && !special) {
        repeat(Step::left, cursor->offsetInLine);
        const std::int64_t lines = click->logicalLine - cursor->logicalLine;
        repeat(lines < 0 ? Step::up : Step::down, lines < 0 ? -lines : lines);
        repeat(Step::right, click->offsetInLine);
    } else {
        repeat(d > 0 ? Step::right : Step::left, d > 0 ? d : -d);
    }
    if (keys.empty()) {
        return false;
    }
    // The key presses go out together in one reply, not one call per step.
    if (auto del = delegate()) {
        const Bytes bytes(keys.begin(), keys.end());
        del->sendReply(*this, bytes);
    }
    return true;
}

// A column past the end of the line reads the last cell. An empty line has no such cell and gives
// nullopt, as do a negative column and a row outside the list.
std::optional<SemanticContent> Terminal::semanticContentAt(std::int64_t col, std::int64_t row) {
    if (row < 0 || row >= buffer_->lines().count() || col < 0) {
        return std::nullopt;
    }
    const BufferLine& line = buffer_->lineAt(row);
    if (line.dataSize() == 0) {
        return std::nullopt;
    }
    const int c = static_cast<int>(std::min<std::int64_t>(col, line.dataSize() - 1));
    return SemanticContent::fromCellCode(line.cell(c).semanticContentCode);
}

std::vector<SemanticPromptAnchor> Terminal::semanticMarks(std::int64_t row) {
    return buffer_->semanticMarks(row);
}

// The anchor combines the buffer's position with the kind from the start mark, so both must exist.
std::optional<SemanticPromptAnchor> Terminal::semanticPromptAnchor() {
    const auto position = buffer_->semanticPromptAnchor();
    const auto mark = buffer_->currentPromptStartMark();
    if (!position || !mark) {
        return std::nullopt;
    }
    return SemanticPromptAnchor{*position, mark->kind};
}

std::optional<SemanticPromptKind> Terminal::semanticRowState(std::int64_t row) {
    return buffer_->semanticRowState(row);
}

// row counts from the start of the list, history included; outside it the result is null.
BufferLinePtr Terminal::lineAt(std::int64_t row) {
    if (row < 0 || row >= buffer_->lines().count()) {
        return nullptr;
    }
    return buffer_->lines().getLinePtr(row);
}

// The list reuses line objects, as a scroll in a full buffer does, so the same object may now hold
// different text. The caller passes the generation it saw earlier, and a mismatch gives nullopt
// instead of the row of unrelated content.
std::optional<std::int64_t> Terminal::rowOfLine(const BufferLine& line,
                                                std::uint64_t recycleGeneration) {
    if (line.recycleGeneration() != recycleGeneration) {
        return std::nullopt;
    }
    return buffer_->rowIndexOfLine(buffer_->semanticPromptStartRowCache(), line);
}

} // namespace brisel
