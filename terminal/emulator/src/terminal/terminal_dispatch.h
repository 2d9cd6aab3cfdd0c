#pragma once

// The control functions of a terminal: the parser's sink, inside the emulator only. The
// handlers act on the state of the terminal they belong to; a new sequence is added here and
// in its family's source, never in the public header.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include <terminal/emulator/parser_sink.h>
#include <terminal/emulator/terminal.h>

#include "terminal/control_arguments.h"

namespace brisel {

class TerminalDispatch final : public ParserSink {
public:
    /// A rectangular area of the screen, inclusive.
    struct Rectangle {
        ScreenRow top;
        int left;
        ScreenRow bottom;
        int right;
    };

    explicit TerminalDispatch(Terminal& terminal) : terminal_(terminal) {}
    TerminalDispatch(const TerminalDispatch&) = delete;
    TerminalDispatch& operator=(const TerminalDispatch&) = delete;

    // --- Parser sink ---
    // Printable ASCII that fits on the cursor's line, with the payload known, inline and
    // without a call (which cost the run a frame of saved registers); handlePrint takes the
    // rest.
    void print(ByteSpan run, PrintRunBytes bytes) override {
        Terminal& t = terminal_;
        if (bytes == PrintRunBytes::printableAscii && t.charset_ == nullptr &&
            t.readingBuffer_.putbackCount == 0 && t.printPayloadKnown() &&
            t.buffer_->printAsciiInLine(run, t.curAttr_, t.printModes_, t.printPayload())) {
            t.markRowDirty(t.buffer_->y());
            CharData& last = t.lastPrinted_.emplace();
            last.code = run.back();
            last.attribute = t.curAttr_;
            return;
        }
        handlePrint(run, bytes);
    }
    void printStateReset() override {
        terminal_.printHint = Terminal::PrintHint::unknown;
        terminal_.resetPrintState();
    }
    void execute(std::uint8_t code) override;
    void dispatchCsi(const CsiSequence& sequence) override;
    void dispatchEsc(ByteSpan collect, std::uint8_t finalByte) override;
    void dispatchOsc(std::int64_t code, ByteSpan payload) override;
    std::unique_ptr<DcsHandler> makeDcsHandler(ByteSpan collect, std::uint8_t finalByte) override;
    void handleKittyGraphicsCommand(ByteSpan payload) override;
    ParsingState parseError(ParsingState state) override {
        return terminal_.reportParseError(std::move(state));
    }

    // --- What the terminal's own operations share with the handlers ---
    void lineFeed();
    void index();
    void carriageReturn();
    void clearSemanticContinuation();
    void clampCursor(Strict strict);
    void fillLine(BufferLine& line, int from, int to, const CharData& cell);
    /// The bidi steps that the soft and the full reset share.
    void resetBidiState();
    void fullReset();
    /// The DECRQSS answer to one request text.
    void reportSetting(const std::string& request);
    /// The SGR parameters that re-create an attribute, every style and colour included.
    static std::string sgrSettingText(const Attribute& attribute);

private:
    using ModeKind = Terminal::ModeKind;
    using CursorReport = Terminal::CursorReport;
    using BidiStateProperties = Terminal::BidiStateProperties;
    using HostLocation = Terminal::HostLocation;
    using JoinResult = Terminal::JoinResult;

    // --- The screen's size in the buffer's coordinates (the terminal keeps counts) ---
    int columnCount() const { return static_cast<int>(terminal_.cols_); }
    int rowCount() const { return static_cast<int>(terminal_.rows_); }
    int lastColumn() const { return columnCount() - 1; }
    int lastRow() const { return rowCount() - 1; }

    // --- Routing ---
    /// What dispatchCsi's table of plain forms does not take: SGR aside, every form with
    /// intermediates and the plain forms of the other final bytes.
    void dispatchCsiRest(const CsiSequence& sequence);
    /// SGR, plain forms only.
    void dispatchSgr(const CsiSequence& sequence);

    // --- Printing and cell codes ---
    // Any run; print takes the common one before it.
    void handlePrint(ByteSpan run, PrintRunBytes bytes = PrintRunBytes::unchecked);
    std::optional<std::pair<std::int64_t, int>> cellBeforeCursor(Buffer& target);
    void printCodePoint(char32_t scalar, PrintRun& run);
    std::int32_t codeForScalar(char32_t scalar);
    void printNewCell(std::int32_t code, int width, PrintRun& run);
    bool joinIntoPrevious(char32_t scalar, const UnicodeUtil::PrintProperties& properties,
                          PrintRun& run);
    void printGeneral(ByteSpan run);
    // Characters of width two that join nothing, after a plain character: as printCodePoint
    // would print them one by one.
    void printPlainWideRun(std::span<const char32_t> codes, PrintRun& run);
    const JoinResult* findJoin(std::uint64_t key);
    void rememberJoin(std::uint64_t key, JoinResult result);

    // --- Cursor movement, erasing and editing ---
    // Parameters come parsed by the dispatch: a count reads an absent or 0 parameter as 1;
    // lines and columns count from 1 as the sequence gives them.
    void cursorUp(int count);
    void cursorDown(int count);
    void cursorForward(int count);
    void cursorBackward(int count);
    void cursorNextLine(int count);
    void cursorPrecedingLine(int count);
    void cursorCharAbsolute(int column);
    void cursorPosition(int line, int column);
    void cursorForwardTab(int count);
    void cursorBackwardTab(int count);
    void charPosAbsolute(int column);
    void hPositionRelative(int count);
    void linePosAbsolute(int line);
    void vPositionRelative(int count);
    void hvPosition(int line, int column);
    void tabClear(std::int64_t mode);
    void eraseInDisplay(std::int64_t mode);
    void eraseInLine(std::int64_t mode);
    void eraseChars(int count);
    void insertChars(int count);
    void deleteChars(int count);
    void repeatPrecedingCharacter(int count);
    void saveCursor(ByteSpan collect);
    void restoreCursor(ByteSpan collect);
    void setCursorStyle(std::int64_t shape);
    void applyCursorStyle(CursorStyle style);
    void setLineRenderMode(RenderLineMode mode);
    void screenAlignmentPattern();
    void setCursor(int col, int row);
    void eraseRow(ScreenRow row, ClearImages clearImages, const BidiPresentationState& bidiState);
    int cursorColumn() const;
    void insertCellsInRow(BufferLine& line, int pos, int n, int right, const CharData& fill);
    void deleteCellsInRow(BufferLine& line, int pos, int n, int right, const CharData& fill);

    // --- Character attributes ---
    void selectGraphicRendition(const SgrAttributes& attributes);

    // --- Scrolling ---
    void reverseIndex();
    void backOrForwardIndex(IndexDirection direction);
    void shiftRegionColumns(ColumnShift shift, int column);

    // --- Controls, escape functions, character sets ---
    void nextLine();
    void backspace();
    void horizontalTab();
    void setTabStopAtCursor();
    void setGLevel(int n);
    void setGCharset(int n, const CharSetMap* map);
    void designateCharset(std::uint8_t intermediate, std::uint8_t finalByte);
    void markSemanticContinuation(bool moved);

    // --- Rectangular areas ---
    /// The screen's cells of an area: absent corners are the screen's, the origin mode moves
    /// it into the margins; empty when nothing is left.
    std::optional<Rectangle> screenRectangle(const RectangleArea& area) const;
    void copyRectangularArea(const RectangleCopy& copy);
    /// DECFRA: `character` fills when printable (0 empties, anything else is a space).
    void fillRectangularArea(std::int64_t character, const RectangleArea& area);
    void eraseRectangularArea(const RectangleArea& area);
    void selectiveEraseRectangularArea(const RectangleArea& area);
    void requestChecksumRectangularArea(const ChecksumRequest& request);

    // --- Scroll regions, line and column editing ---
    /// DECSTBM: lines from 1; a bottom of 0 (or absent) is the last line.
    void setTopBottomMargins(int top, int bottom);
    /// DECSLRM: columns from 1 (0 is the first); no right when the sequence gives none.
    void setLeftRightMargins(int left, std::optional<int> right);
    void insertLines(int count);
    void deleteLines(int count);
    void scrollUpLines(int count);
    void scrollDownLines(int count);
    void insertColumns(int count);
    void deleteColumns(int count);
    void clearWrapAfterLineShift(BufferRow cursorLine, std::optional<BufferRow> pushedLine,
                                 BufferRow bottomLine);
    void clearWrapAfterRegionScroll(bool down, std::int64_t n);
    void rotateLines(BufferRow removeAt, BufferRow insertAt, std::int64_t times,
                     const Attribute& fill);
    void scrollRegionLines(std::int64_t n, bool down);

    // --- Modes and reports: the few that the core needs ---
    void setPrivateMode(std::int64_t mode, bool on);
    void setAnsiMode(std::int64_t mode, bool on);
    void sendDeviceAttributes(DeviceAttributesRequest request);
    /// DSR: 5 (status) and 6 (cursor position).
    void deviceStatusReport(std::int64_t request);
    /// CSI t; the dispatch logs the unknown ones.
    void windowOperation(const WindowOperation& operation);
    /// The answer to a size report when the delegate gives none: the terminal's size, in
    /// cells or in the delegate's cell pixels.
    std::string sizeReport(WindowManipulationCommand::Case kind) const;
    void pushTitles(TitleTargets targets);
    void popTitles(TitleTargets targets);
    /// XTSMTITLE (on) and XTRMTITLE (off) of the modes named.
    void setTitleModes(TitleModes modes, bool on);

    // --- Reports: the CSI p family, private status reports, version ---
    /// DECRQM of one mode.
    void requestMode(std::int64_t mode, ModeKind kind);
    int privateModeValue(std::int64_t mode) const;
    int ansiModeValue(std::int64_t mode) const;
    /// DECSCL: the level, and the 7- or 8-bit controls when the sequence names them.
    void setConformanceLevel(std::int64_t level, std::optional<std::int64_t> controls);
    void softReset();
    /// XTVERSION.
    void reportVersion();
    void reportCursorPosition(CursorReport form);
    /// DSR with ?: the request, and the id a memory checksum report (63) answers with.
    void privateStatusReport(std::int64_t request, std::int64_t id);

    // --- Mouse, focus, reverse video and bidi private modes ---
    void setReportingPrivateMode(std::int64_t mode, bool on);
    /// XTSAVE and XTRESTORE of the bidi private modes 1243, 2500 and 2501.
    void saveBidiPrivateModes(BidiPrivateModes modes);
    void restoreBidiPrivateModes(BidiPrivateModes modes);

    // --- Bidirectional presentation controls (BDSM, SPD, SCP) ---
    static const BidiStateProperties& allBidiStateProperties();
    void setBidiSupportMode(BidiSupportMode mode);
    void selectPresentationDirections(std::int64_t direction);
    void selectCharacterPath(std::int64_t path);
    /// After a change of currentBidiState: both screens' defaults, the cursor's paragraph for
    /// the changed members, and the whole screen redrawn.
    void bidiStateChanged(const BidiStateProperties& changed);
    void applyBidiStateToCursorParagraph(const BidiStateProperties& changed);

    // --- Operating-system commands past the titles ---
    /// False for a number this family does not handle (the caller logs it).
    bool dispatchOperatingSystemCommand(std::int64_t code, ByteSpan payload);
    void oscPalette(ByteSpan payload);
    void oscResetPaletteColors(ByteSpan payload);
    void oscHostLocation(HostLocation location, ByteSpan payload);
    void oscHyperlink(ByteSpan payload);
    void oscDynamicColors(int first, ByteSpan payload);
    void oscClipboard(ByteSpan payload);
    void oscNotify(ByteSpan payload);
    void oscInlineFile(ByteSpan payload);
    static std::map<std::string, std::string> parseInlineFileArguments(ByteSpan bytes);

    // --- Kitty keyboard protocol ---
    /// CSI < u, = u, > u and ? u on the active screen's flags.
    void keyboardFlagsControl(const KeyboardFlagsRequest& request);

    Terminal& terminal_;
};

} // namespace brisel
