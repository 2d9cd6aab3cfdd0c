#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <terminal/emulator/escape_sequence_parser.h>
#include <terminal/emulator/grapheme_table.h>
#include <terminal/emulator/host_services.h>
#include <terminal/emulator/imported_payloads.h>
#include <terminal/emulator/imported_row_templates.h>
#include <terminal/emulator/kitty_keyboard.h>
#include <terminal/emulator/link_detector.h>
#include <terminal/emulator/link_match.h>
#include <terminal/emulator/one_shot_timer.h>
#include <terminal/emulator/parser_sink.h>
#include <terminal/emulator/reply.h>
#include <terminal/emulator/screen_reader.h>
#include <terminal/emulator/selection_service.h>
#include <terminal/emulator/semantic_click.h>
#include <terminal/emulator/semantic_prompt_options.h>
#include <terminal/emulator/terminal_delegate.h>
#include <terminal/emulator/terminal_image_hooks.h>
#include <terminal/emulator/terminal_options.h>
#include <terminal/emulator/terminal_state_import.h>
#include <terminal/emulator/terminal_types.h>
#include <terminal/emulator/text_extraction.h>
#include <terminal/emulator/unicode_util.h>
#include <terminal/model/attribute.h>
#include <terminal/model/buffer.h>
#include <terminal/model/buffer_owner.h>
#include <terminal/model/char_sets.h>
#include <terminal/model/text_line.h>

namespace brisel {

enum class ResetKind : bool { construction = false, full = true };
enum class ClearAlt : bool { no = false, yes = true };
enum class Strict : bool { no = false, yes = true };
enum class ClearImages : bool { no = false, yes = true };
enum class IndexDirection : bool { forward = false, back = true };
enum class ColumnShift : bool { remove = false, insert = true };

/// What a host plugs into a terminal besides its delegate.
struct TerminalServices {
    /// Runs the one-second safety end of synchronized output; without one it never times out.
    std::unique_ptr<OneShotTimer> timer;
    /// The inline-image code; without it sixel strings and kitty commands are ignored.
    std::shared_ptr<TerminalImageHooks> imageHooks;
};

class Terminal;
class TerminalDispatch;
namespace links {
class LinkRows;
}
/// The DECRQSS consumer of DCS $ q strings.
std::unique_ptr<DcsHandler> makeSettingRequestHandler(Terminal& terminal);

/// The emulator's state machine: two screens, the cursor attribute, modes, character sets and
/// the parser that drives them. Bytes are parsed synchronously by feed; what changed is kept as
/// two dirty row ranges for the view. Thread: one thread (the GUI thread in the application);
/// not safe for concurrent use.
class Terminal final : public BufferOwner {
    friend class ScreenReader;
    // The control functions (the parser's sink), inside the emulator.
    friend class TerminalDispatch;
    // Inside the emulator: the link row walker, the delegate's default colour keeping and the
    // DECRQSS consumer.
    friend class links::LinkRows;
    friend class TerminalDelegate;
    friend std::unique_ptr<DcsHandler> makeSettingRequestHandler(Terminal& terminal);
    // The tests' window on the inside (defined with the tests only).
    friend struct TerminalTestAccess;

public:
    static constexpr std::int64_t MINIMUM_COLS = 2;
    static constexpr std::int64_t MINIMUM_ROWS = 1;
    static constexpr double synchronizedOutputTimeoutSeconds = 1.0;
    struct WeakSelection {
        std::weak_ptr<SelectionService> value;
    };
    enum class WheelInputRoute : std::uint8_t {
        mouseReport,
        applicationCursor,
        localHistory,
        suppressed
    };
    struct Dimensions {
        std::int64_t cols;
        std::int64_t rows;
        friend bool operator==(const Dimensions&, const Dimensions&) = default;
    };
    using LinkLookupLocation = brisel::LinkLookupLocation;
    using LinkLookupMode = brisel::LinkLookupMode;
    using LinkMatch = brisel::LinkMatch;
    /// Cells of a logical line that a link lookup reads on either side of the looked-up cell
    /// (whole rows, at least one row each way): what a hostile line can make it scan.
    static constexpr std::int64_t linkContextRadius = 1024;
    /// Pushed titles, last on top; bounded like xterm's so that a program cannot grow them.
    static constexpr std::size_t maximumTitleStackDepth = 10;
    /// The longest OSC 8 target and parameter list taken; a longer one starts no link.
    static constexpr std::size_t maximumHyperlinkTargetBytes = 8'192;
    static constexpr std::size_t maximumHyperlinkParameterBytes = 1'024;

    Terminal(std::weak_ptr<TerminalDelegate> delegate, TerminalOptions options,
             TerminalServices services = {});
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // --- Feeding ---
    void feed(ByteSpan bytes);
    void feed(std::string_view text) {
        feed(ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    /// A registered handler runs instead of the built-in handling of that OSC number.
    void registerOscHandler(std::int64_t code, EscapeSequenceParser::OscHandler handler);
    /// Asked by a kitty graphics command whose work ends later (a file read off this thread):
    /// the parse stops after the command, and the output after it waits unparsed, in order,
    /// until the owner calls `releaseHeldOutput`. The owner stops feeding meanwhile (what it
    /// feeds waits too). The handle lapses when the hold ends or the terminal goes, so that a
    /// late completion can tell it must touch nothing.
    std::weak_ptr<Terminal*> holdOutput();
    bool holdsOutput() const { return outputHold_ != nullptr; }
    /// Ends the hold; the output that waited, for the owner to feed as it feeds output. Never
    /// called inside a feed.
    Bytes releaseHeldOutput();

    // --- What the view draws (see ScreenReader) ---
    ScreenReader screen() const;

    // --- State read by the view, the renderer and the owners ---
    std::int64_t cols() const { return cols_; }
    std::int64_t rows() const { return rows_; }
    std::int64_t tabStopWidth() const { return tabStopWidth_; }
    const TerminalOptions& options() const { return options_; }
    /// The active screen: always the normal or the alternate screen.
    const Buffer& buffer() const { return *buffer_; }
    const Buffer& normalBuffer() const { return *normalBuffer_; }
    const Buffer& altBuffer() const { return *altBuffer_; }
    bool isCurrentBufferAlternate() const { return buffer_ == altBuffer_.get(); }
    BufferRow topVisibleRow() const { return BufferRow(buffer_->yDisp()); }
    /// Moves the view origin of the active screen (the view's scrolling); the view redraws.
    void setTopVisibleRow(BufferRow row) { buffer_->setYDisp(row.value()); }
    std::pair<int, int> cursorLocation() const { return {buffer_->x(), buffer_->y()}; }
    Dimensions dimensions() const { return {cols_, rows_}; }
    bool cursorHidden() const { return cursorHidden_; }
    bool reverseColors() const { return reverseColors_; }
    MouseMode mouseMode() const { return mouseMode_; }
    bool mouseShiftCapture() const { return mouseShiftCapture_; }
    MouseProtocolEncoding mouseProtocol() const { return mouseProtocol_; }
    bool applicationCursor() const { return applicationCursor_; }
    bool applicationKeypad() const { return applicationKeypad_; }
    bool bracketedPasteMode() const { return bracketedPasteMode_; }
    bool alternateScrollMode() const { return alternateScrollMode_; }
    bool originMode() const { return originMode_; }
    bool insertMode() const { return printModes_.insertMode; }
    bool marginMode() const { return printModes_.marginMode; }
    bool wraparound() const { return printModes_.wraparound; }
    bool reverseWraparound() const { return reverseWraparound_; }
    bool lineFeedMode() const { return lineFeedMode_; }
    /// The kitty keyboard flags and stack of each screen.
    const KittyKeyboardState& keyboardModeNormal() const { return keyboardModeNormal_; }
    const KittyKeyboardState& keyboardModeAlt() const { return keyboardModeAlt_; }
    /// The flags of the active screen.
    std::uint32_t currentKeyboardFlags() const;
    bool synchronizedOutputActive() const { return synchronizedOutputActive_; }
    bool sendFocus() const { return sendFocus_; }
    bool reportedFocusState() const { return reportedFocusState_; }
    const Color& foregroundColor() const { return foregroundColor_; }
    const Color& backgroundColor() const { return backgroundColor_; }
    const std::optional<Color>& cursorColor() const { return cursorColor_; }
    /// The 16 base colours, the palette derived from them, and the palette in force (OSC 4).
    const ColorTable& installedColors() const { return installedColors_; }
    const ColorTable& defaultAnsiColors() const { return defaultAnsiColors_; }
    const ColorTable& ansiColors() const { return ansiColors_; }
    /// Set by OSC 7 and OSC 6 from a trusted host, stored as sent.
    const std::optional<std::string>& hostCurrentDirectory() const { return hostCurrentDirectory_; }
    const std::optional<std::string>& hostCurrentDocument() const { return hostCurrentDocument_; }
    const std::string& terminalTitle() const { return terminalTitle_; }
    const std::string& iconTitle() const { return iconTitle_; }
    bool bidiArrowKeySwap() const { return bidiArrowKeySwap_; }
    const BidiPresentationState& currentBidiState() const { return currentBidiState_; }
    const CC& cc() const { return cc_; }
    const std::vector<WeakSelection>& selections() const { return selections_; }
    /// The delegate while it exists; null once it is gone.
    std::shared_ptr<TerminalDelegate> delegate() const { return tdel.lock(); }

    // --- Settings of the owner ---
    /// The user scrolled the view away from the bottom.
    bool userScrolling() const { return userScrolling_; }
    void setUserScrolling(bool on) { userScrolling_ = on; }
    /// While true (the default) the debug lines of unhandled sequences are not written.
    bool silentLog() const { return silentLog_; }
    void setSilentLog(bool on) { silentLog_ = on; }
    /// Which clicks may move the shell cursor inside the prompt.
    const SemanticPromptClickBehavior& semanticPromptClickBehavior() const {
        return semanticPromptClickBehavior_;
    }
    void setSemanticPromptClickBehavior(const SemanticPromptClickBehavior& behavior) {
        semanticPromptClickBehavior_ = behavior;
    }

    // --- Size and scrollback ---
    void resize(std::int64_t newCols, std::int64_t newRows);
    void clearScrollback();
    void changeScrollback(std::optional<std::int64_t> lines);

    // --- Dirty rows: the view draws them after each feed, then clears them ---
    void markRowDirty(std::int64_t row) { markBufferRowDirty(*buffer_, row); }
    /// The full refresh: every row of the screen is drawn on the next display pass.
    void markScreenDirty();
    std::optional<std::pair<std::int64_t, std::int64_t>> dirtyRange() const;
    std::optional<std::pair<std::int64_t, std::int64_t>> scrollInvariantDirtyRange() const;
    void clearDirtyRange();

    // --- Cells, lines and text (rows count from the top of the view unless named buffer rows) ---
    std::int32_t codeForCharacter(const std::u32string& cluster);
    std::u32string characterForCode(std::int32_t code) const;
    /// Screen rows count from the top of the view; out of range gives nothing.
    std::optional<CharData> charData(std::int64_t col, std::int64_t row);
    std::optional<std::u32string> characterAt(std::int64_t col, std::int64_t row);
    BufferLinePtr screenLine(std::int64_t row);
    /// Rows count from the top of the line list as it was before lines were dropped from it.
    BufferLinePtr scrollInvariantLine(std::int64_t row);
    /// The line of a buffer row of the active screen; none out of range.
    BufferLinePtr lineAt(std::int64_t row);
    /// The row that now holds a line captured earlier; none once the line was reused or left
    /// the buffer.
    std::optional<std::int64_t> rowOfLine(const BufferLine& line, std::uint64_t recycleGeneration);
    /// The text from (startCol, startRow) to (endCol, endRow), endCol not taken, one Line per
    /// logical line (buffer rows).
    std::vector<Line> textBetween(std::int64_t startCol, std::int64_t startRow, std::int64_t endCol,
                                  std::int64_t endRow);
    std::string getText(Position start, Position end);
    /// Every line of the buffer up to its content end, each followed by a line feed; a line the
    /// encoding cannot hold is left out.
    Bytes getBufferAsData(BufferKind kind, TextEncoding encoding);

    // --- Links (buffer rows of the active screen) ---
    std::optional<LinkMatch> linkAt(LinkLookupLocation location, LinkLookupMode mode);
    /// The column and buffer row of a lookup; none for an empty buffer.
    std::optional<Position> clampLookupPosition(std::int64_t col, std::int64_t row,
                                                LookupRow origin) const;
    std::optional<LinkMatch> explicitLinkMatch(std::int64_t col, std::int64_t row);
    /// The implicit link at a cell.
    std::optional<LinkMatch> linkMatch(std::int64_t col, std::int64_t row);
    std::optional<std::uint16_t> hyperlinkAtomAt(std::int64_t col, std::int64_t row);

    // --- Input from the user: focus, mouse, keys, clicks in the prompt ---
    void setFocusState(bool focused);
    void sendFocusReport();
    WheelInputRoute wheelInputRoute(MouseReporting allowMouseReporting) const;
    int encodeMouseButton(int button, MouseButtonAction action, MouseModifiers modifiers) const;
    /// One mouse report in the current protocol encoding, sent through the reply path.
    void sendMouseEvent(int buttonFlags, int x, int y, int pixelX, int pixelY);
    void sendEvent(int buttonFlags, int x, int y);
    void sendMotion(int buttonFlags, int x, int y, int pixelX, int pixelY);
    /// Whether the bytes the user sends submit the input; the scanner state carries over.
    bool observeUserInput(ByteSpan bytes);
    /// The active screen's prompt input, when armed, becomes submitted (after observeUserInput
    /// said so).
    void submitArmedInput();
    /// Scans the bytes, marks an armed input submitted, and sends them to the program.
    void sendUserInput(ByteSpan bytes);
    /// A reply to the program (the items joined), through the delegate; the inline-image code
    /// answers its commands here.
    void emitReply(const std::vector<ReplyItem>& items);

    // --- Inline images: what the image code changes (placements on lines, their cursor) ---
    /// The images of a line of either screen (`screen` is `normalBuffer()` or `altBuffer()`),
    /// kept counted: replaced by `kept` (none when it is empty), or one appended.
    void replaceLineImages(const Buffer& screen, std::int64_t row, TerminalImageList kept);
    void attachLineImage(const Buffer& screen, std::int64_t row,
                         std::shared_ptr<TerminalImage> image);
    /// A line feed after each strip of an image, as text would do, the column kept.
    void lineFeedForImage();
    /// IND, for a cursor moved down by an image without a view.
    void indexForImage();
    /// The cursor to a column and buffer row of the active screen, then back inside the screen
    /// (the scroll region in origin mode): where a placed image leaves it.
    void moveCursorForImage(std::int64_t col, BufferRow row);
    /// The cursor to a column and row of the active screen as given, unclamped: back where the
    /// image code found it, or at a placement's own cell.
    void setCursorForImage(int col, ScreenRow row);
    /// Whether a click with these modifiers, pressed as the snapshot says, may move the shell
    /// cursor.
    bool isSemanticClickEligible(SemanticPromptClickModifiers modifiers,
                                 const SemanticPromptPointerSnapshot& snapshot);
    /// True when the click was turned into input for the shell.
    bool handleSemanticClick(std::int64_t col, std::int64_t row,
                             SemanticPromptClickModifiers modifiers,
                             const SemanticPromptPointerSnapshot& snapshot);
    bool semanticClickSequence(std::int64_t col, std::int64_t row,
                               SemanticPromptClickModifiers modifiers);

    // --- Prompt queries (buffer rows of the active screen) ---
    /// The current prompt's rows, at most the screen and one screen of history above it.
    std::optional<SemanticPromptInputLayout> promptInputLayout();
    std::optional<SemanticInputOffset> inputOffset(std::int64_t col, std::int64_t row,
                                                   const SemanticPromptInputLayout& layout);
    std::optional<SemanticContent> semanticContentAt(std::int64_t col, std::int64_t row);
    std::vector<SemanticPromptAnchor> semanticMarks(std::int64_t row);
    std::optional<SemanticPromptAnchor> semanticPromptAnchor();
    std::optional<SemanticPromptKind> semanticRowState(std::int64_t row);

    // --- Selections, cursor visibility, colours ---
    void registerSelection(const std::shared_ptr<SelectionService>& selection);
    /// A selection of this terminal turned active: scrolls must move it again.
    void selectionActivated() { selectionsMayBeActive_ = true; }
    void setCursorShown();
    void setCursorHidden();
    void setForegroundColor(const Color& color);
    void setBackgroundColor(const Color& color);
    void setCursorColor(const std::optional<Color>& color);
    Ansi256PaletteStrategy ansi256PaletteStrategy() const {
        return options_.ansi256PaletteStrategy;
    }
    void setAnsi256PaletteStrategy(Ansi256PaletteStrategy strategy);
    void installColors(const ColorTable& colors);

    // --- State import ---
    /// Installs the state in one step; throws TerminalStateImportError and then changes nothing.
    void applyImportedState(const TerminalStateImport& state);

    // --- Inline images laid out by the view ---
    /// Attaches each slice to the cursor's line, then moves one line down (scrolling at the
    /// bottom margin) back at the starting column; true when the screen scrolled. A slice that
    /// does not stay under new images drops those of its line whose columns it covers (cells
    /// `cellWidth` pixels wide), so redrawing an image in place keeps one copy.
    bool placeImageSlices(const std::vector<std::shared_ptr<TerminalImage>>& slices,
                          double cellWidth);
    /// The bidirectional presentation state of the options, as after a reset, and nothing else.
    void restoreInitialBidiState();

    // --- Decoders and texts of the control functions, pure functions ---
    static std::string printableAscii(std::string_view text);
    static std::string versionText();
    static std::optional<ProgressReport> parseProgressReport(ByteSpan payload);
    static ImageSizeRequest parseImageSize(const std::map<std::string, std::string>& arguments,
                                           const std::string& key);
    /// The URI of an OSC 8 payload: everything after its first ";".
    static std::optional<std::string> hyperlinkURI(std::string_view payload);
    static std::optional<SemanticPromptOptions>
    parseSemanticPromptOptions(const std::vector<std::string_view>& fields);
    /// NAME=value strings for a child process started without an environment of its own.
    static std::vector<std::string> childEnvironment(const std::optional<std::string>& termName,
                                                     TrueColor trueColor);

private:
    /// Held back from a run that ended inside a UTF-8 sequence, for the next run.
    struct ReadingBuffer {
        std::array<std::uint8_t, 3> putbackBuffer{};
        std::size_t putbackCount = 0;
    };
    enum class ModeKind : bool { ansi = false, decPrivate = true };
    enum class CursorReport : bool { plain = false, extended = true };
    enum class BidiStateProperty : std::uint8_t {
        supportMode,
        autodetectDirection,
        fallbackDirection,
        boxMirroring
    };
    using BidiStateProperties = std::set<BidiStateProperty>;
    enum class HostLocation : bool { document = false, directory = true };
    enum class SemanticScanState : std::uint8_t { ground, escape, csi, ss3 };
    enum class HardContinuation : bool { keep = false, drop = true };
    enum class ClearMarks : bool { no = false, yes = true };
    enum class ScreenKind : bool { normal = false, alternate = true };
    using PayloadMap = ImportedPayloads;
    using TemplateMap = ImportedRowTemplates;
    enum class PayloadScan : bool { everyLine = false, importedOnly = true };
    static constexpr std::size_t minimumPayloadReleaseCount = 1'024;
    static constexpr std::size_t payloadsBeforeEraseRelease = 64;
    enum class PaletteNotice : bool { none = false, send = true };

    // --- Reset and screens ---
    void resetState(ResetKind reset);
    void rebuildNormalBuffer();
    void activateAltBuffer(std::optional<Attribute> fill = std::nullopt);
    void activateNormalBuffer(ClearAlt clearAlt);

    // --- Size and scrollback ---
    void resizeBuffers(std::int64_t newCols, std::int64_t newRows);

    // --- Dirty rows ---
    // Inline: printing, erasing and moving mark rows on every operation.
    void markBufferRowDirty(const Buffer& target, std::int64_t row) {
        ++screenGeneration_;
        // Stores only where a bound moves: the row mostly lies inside the range already.
        const std::int64_t d = row + target.yDisp();
        if (d >= 0) {
            if (d < scrollInvariantRefreshStart_) {
                scrollInvariantRefreshStart_ = d;
            }
            if (d > scrollInvariantRefreshEnd_) {
                scrollInvariantRefreshEnd_ = d;
            }
        }
        if (row >= 0) {
            if (row < refreshStart_) {
                refreshStart_ = row;
            }
            if (row > refreshEnd_) {
                refreshEnd_ = row;
            }
        }
    }
    void markRowsDirty(std::int64_t start, std::int64_t end);

    // --- Synchronized output (mode 2026) ---
    void beginSynchronizedOutput();
    void endSynchronizedOutput();
    void armSynchronizedOutputTimeout();

    // --- Debug lines of unhandled sequences ---
    void logUnknownCsi(const Params& pars, ByteSpan collect, std::uint8_t finalByte);
    void logUnknownEsc(ByteSpan collect, std::uint8_t finalByte);
    void logUnknownExecute();
    void logUnknownOsc(std::int64_t code);
    void logUnknownApc(std::uint8_t first);
    /// A line to standard output, only while silentLog is false.
    void logInfo(const std::string& line) const;

    // --- Printing, images, scrolling, replies and parse errors ---
    void resetPrintState() { readingBuffer_.putbackCount = 0; }
    void removeAllLineImages();
    void scroll(IsWrapped isWrapped) override;
    ParsingState reportParseError(ParsingState state);
    void sendResponse(const std::string& text);

    // --- Host services: selections, focus, wheel and buttons, cursor, titles, cells ---
    /// Hides the active selections that touch the rows (buffer rows) and, for a selection
    /// within one row, the columns of a region whose lines were moved or erased.
    void invalidateSelections(std::int64_t firstRow, std::int64_t lastRow, std::int64_t firstCol,
                              std::int64_t lastCol);
    /// SelectionService::adjustForScroll on every registered selection; nothing to walk while
    /// none has turned active since the last walk found them all inactive.
    void adjustSelectionsForScroll(std::int64_t firstRow, std::int64_t lastRow, std::int64_t n);
    void storeTitle(const std::string& text);
    void storeIconTitle(const std::string& text);

    // --- Semantic prompts (OSC 133) and the scanner of the user's input ---
    void handleSemanticPrompt(ByteSpan payload);
    void addSemanticMarkAtCursor(SemanticPromptKind kind);
    void resetSemanticScanner();
    /// Both screens back to no prompt (and, asked to, the visible lines without their marks),
    /// and the input scanner to its start.
    void resetSemanticState(ClearMarks clear);

    // --- Prompt input (rows are absolute rows of the active buffer) ---
    std::int64_t inputCellCount(std::int64_t row, std::int64_t limit);

    // --- Kitty keyboard protocol ---
    KittyKeyboardState& activeKeyboardMode();

    // --- State import ---
    std::unique_ptr<Buffer> buildImportedScreen(const TerminalStateImport::Screen& screen,
                                                const TerminalStateImport& state, ScreenKind kind,
                                                PayloadMap& newPayloads, TemplateMap& newTemplates);
    void applyImportedModes(const TerminalStateImport::Modes& modes, std::uint32_t keyboard);
    /// Releases the payload atoms that neither the screens nor an open OSC 8 link use.
    void releaseUnusedPayloads(PayloadScan scan = PayloadScan::everyLine);
    /// The same after an erase of the screen or a soft reset once enough links came since the
    /// last release (a program repeating the erase must not make each one scan every line):
    /// the codes are shared by every terminal of the process.
    void releaseUnheldPayloads();

    // --- Colours and palette ---
    void rebuildPalette(PaletteNotice notice);
    void resetPalette();

    // --- Buffer owner: reached only through that interface ---
    std::optional<std::uint16_t> activeHyperlinkAtom() override;
    /// The same as a cell's payload, without a call while the link is resolved or absent
    /// (every print run asks).
    TinyAtom printPayload() {
        if (printPayloadKnown()) {
            return TinyAtom{resolvedHyperlink_.value_or(0)};
        }
        return TinyAtom{activeHyperlinkAtom().value_or(0)};
    }
    bool printPayloadKnown() const { return resolvedHyperlink_ || !pendingHyperlink_; }

    // --- State ---
    std::int64_t cols_ = 80;
    std::int64_t rows_ = 25;
    const std::int64_t tabStopWidth_ = 8;
    TerminalOptions options_;
    std::unique_ptr<Buffer> normalBuffer_;
    std::unique_ptr<Buffer> altBuffer_;
    Buffer* buffer_ = nullptr;
    bool synchronizedOutputActive_ = false;
    bool applicationKeypad_ = false;
    bool applicationCursor_ = false;
    bool reverseColors_ = false;
    bool sendFocus_ = false;
    BidiPresentationState currentBidiState_;
    bool bidiArrowKeySwap_ = false;
    bool cursorHidden_ = false;
    bool originMode_ = false;
    bool bracketedPasteMode_ = false;
    bool alternateScrollMode_ = true;
    const CharSetMap* charset_ = nullptr;
    std::array<const CharSetMap*, 4> gCharsets_{};
    int gcharset_ = 0;
    bool reverseWraparound_ = false;
    Attribute curAttr_;
    GraphemeTable graphemes_;
    std::uint8_t gLevel_ = 0;
    bool cursorBlink_ = false;
    bool allow80To132_ = false;
    /// The parser's sink; before the parser, which outlives it by nothing.
    std::unique_ptr<TerminalDispatch> dispatch_;
    EscapeSequenceParser parser_;
    std::int64_t refreshStart_ = std::numeric_limits<std::int64_t>::max();
    std::int64_t refreshEnd_ = -1;
    std::int64_t scrollInvariantRefreshStart_ = std::numeric_limits<std::int64_t>::max();
    std::int64_t scrollInvariantRefreshEnd_ = -1;
    bool userScrolling_ = false;
    bool lineFeedMode_ = false;
    bool smoothScroll_ = false;
    CC cc_;
    MouseProtocolEncoding mouseProtocol_ = MouseProtocolEncoding::x10;
    bool reportedFocusState_ = true;
    MouseMode mouseMode_ = MouseMode::off;
    bool mouseShiftCapture_ = false;
    bool xtermTitleSetUtf_ = false;
    bool xtermTitleSetHex_ = false;
    bool xtermTitleQueryUtf_ = false;
    bool xtermTitleQueryHex_ = false;
    TerminalConformance conformance_ = TerminalConformance::vt500;
    ReadingBuffer readingBuffer_;
    /// The OSC 8 link in force: its text until interned, then its atom.
    std::optional<std::string> pendingHyperlink_;
    std::optional<std::uint16_t> resolvedHyperlink_;
    /// Every atom code this terminal holds, one reference each; released on destruction.
    std::set<std::uint16_t> payloadCodes_;
    /// Lines leave the scrollback without a word: once the held codes reach this count the
    /// unused ones are released, and the count doubles over what is left (amortized scans).
    std::size_t payloadReleaseAt_ = minimumPayloadReleaseCount;
    std::size_t payloadsInternedSinceRelease_ = 0;
    std::vector<WeakSelection> selections_;
    bool selectionsMayBeActive_ = false;
    bool silentLog_ = true;
    BufferLinePtr blankLine_;
    std::string terminalTitle_;
    std::string iconTitle_;
    std::vector<std::string> terminalTitleStack_;
    std::vector<std::string> terminalIconStack_;
    /// Default colours; the palette is kept apart from them.
    Color foregroundColor_{0x8A3D, 0x8A3D, 0x8A3D};
    Color backgroundColor_{0, 0, 0};
    std::optional<Color> cursorColor_;
    /// The 16 base colours, the palette derived from them, and the palette in force (OSC 4).
    ColorTable installedColors_ = Color::defaultPalette();
    ColorTable defaultAnsiColors_ = derivedPalette();
    ColorTable ansiColors_ = defaultAnsiColors_;
    bool settingFgColor_ = false;
    bool settingBgColor_ = false;
    bool settingCursorColor_ = false;
    /// The rows and hyperlink atoms of the last successful import.
    TemplateMap importedRowTemplates_;
    PayloadMap importedStatePayloads_;
    std::map<std::int64_t, bool> savedBidiPrivateModes_;
    SemanticScanState semanticScanState_ = SemanticScanState::ground;
    bool semanticScanInPaste_ = false;
    std::string semanticScanParams_;
    /// The kitty keyboard flags of each screen.
    KittyKeyboardState keyboardModeNormal_;
    KittyKeyboardState keyboardModeAlt_;
    /// Set by OSC 7 and OSC 6 from a trusted host, stored as sent.
    std::optional<std::string> hostCurrentDirectory_;
    std::optional<std::string> hostCurrentDocument_;
    /// Which clicks may move the shell cursor inside the prompt.
    SemanticPromptClickBehavior semanticPromptClickBehavior_ =
        SemanticPromptClickBehavior::enabled();
    /// The link pattern, compiled on first use.
    LinkDetector linkDetector_;

    ColorTable derivedPalette() const;
    void beginSemanticLine();
    void applySemanticClickSettings(const SemanticPromptOptions& options);
    void beginSemanticGroupAtCursor(HardContinuation continuation);
    bool endScannedSequence(std::uint8_t finalByte);
    std::uint16_t importedPayloadAtom(const std::string& text, PayloadMap& newPayloads);
    BufferLinePtr importedRowLine(const TerminalStateImport::Row& row, bool wrapped,
                                  const TerminalStateImport& state, PayloadMap& newPayloads,
                                  TemplateMap& newTemplates);
    void setMouseMode(MouseMode mode);
    void keepAltBufferWithoutScrollback();
    // Inline, so that callers build the cell in place (a returned copy assembled byte by byte
    // stalls the load that follows).
    Attribute eraseAttribute() const {
        Attribute a;
        a.bg = curAttr_.bg;
        return a;
    }
    /// The blank that erases leave: the default cell in the current background. Kept built,
    /// and built again when the background changes: a cell made afresh for every erase stalls
    /// the fill's word loads on its narrow stores.
    const CharData& eraseCell() {
        if (std::memcmp(static_cast<const void*>(&eraseCell_.attribute.bg),
                        static_cast<const void*>(&curAttr_.bg), sizeof curAttr_.bg) != 0) {
            eraseCell_ = CharData{};
            eraseCell_.attribute.bg = curAttr_.bg;
        }
        return eraseCell_;
    }
    CharData defaultBlankCell() const { return CharData{}; }
    /// A space in the erase attribute: what column shifts leave behind.
    CharData eraseSpace() {
        CharData cell = eraseCell();
        cell.code = 32;
        return cell;
    }
    void endSemanticInputOnScreenSwitch();
    void installParserHooks();

    /// What the cell just printed can take: set by the print path, forgotten by anything else
    /// (controls, sequences, resets), after which the cell before the cursor is read again.
    enum class PrintHint : std::uint8_t { unknown, none, zwjCluster, regionalIndicator };
    PrintHint printHint = PrintHint::unknown;
    /// Joins already made, from (cell code, joining scalar) to the resulting grapheme code;
    /// emptied when it reaches the grapheme table's bound.
    struct JoinResult {
        std::int32_t code;
        bool endsWithZwj;
    };
    std::unordered_map<std::uint64_t, JoinResult> joinCache;
    /// A direct-mapped copy of recent joinCache entries, read first: the map's lookup divides.
    /// Emptied with the map.
    struct RecentJoin {
        std::uint64_t key = ~std::uint64_t{0};
        JoinResult result{};
    };
    std::array<RecentJoin, 64> recentJoins_{};
    /// The last graphic character printed, whole (a wide one or a cluster), which REP repeats
    /// whatever controls and cursor moves came since; none until something is printed.
    std::optional<CharData> lastPrinted_;

    /// What eraseCell gives, for the background it was built in.
    CharData eraseCell_;
    /// Advanced by every widening of the dirty ranges (ScreenReader::screenGeneration).
    std::uint64_t screenGeneration_ = 0;
    /// What ScreenReader gives for a view row that no line holds yet.
    BufferLinePtr emptyRow_ = std::make_shared<BufferLine>(1);

    std::weak_ptr<TerminalDelegate> tdel;
    // Held for the length of the outermost feed, so that the callbacks of every line borrow it
    // instead of locking `tdel` (two atomic operations a call: a tenth of a scrolling feed).
    std::shared_ptr<TerminalDelegate> feedingDelegate_;
    int feedNesting_ = 0;
    /// Set while output is held back (`holdOutput`); its weak handles lapse with it.
    std::shared_ptr<Terminal*> outputHold_;
    /// Calls `call` with the delegate, borrowed from the feed's hold when there is one: for
    /// callbacks that run once a line.
    template <class Call>
    void withDelegate(Call&& call) const {
        if (feedingDelegate_ != nullptr) {
            call(*feedingDelegate_);
        } else if (const auto d = tdel.lock()) {
            call(*d);
        }
    }
    std::unique_ptr<OneShotTimer> synchronizedOutputTimer;
    std::shared_ptr<TerminalImageHooks> imageHooks;
};

} // namespace brisel
