#pragma once

#include <array>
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
/// The DECRQSS consumer of DCS $ q strings.
std::unique_ptr<DcsHandler> makeSettingRequestHandler(Terminal& terminal);

/// The emulator's state machine: two screens, the cursor attribute, modes, character sets and
/// the parser that drives them. Bytes are parsed synchronously by feed; what changed is kept as
/// two dirty row ranges for the view. Thread: one thread (the GUI thread in the application);
/// not safe for concurrent use.
class Terminal final : public ParserSink, public BufferOwner {
public:
    static constexpr std::int64_t MINIMUM_COLS = 2;
    static constexpr std::int64_t MINIMUM_ROWS = 1;
    static constexpr double synchronizedOutputTimeoutSeconds = 1.0;

    /// Held back from a run that ended inside a UTF-8 sequence, for the next run.
    struct ReadingBuffer {
        std::array<std::uint8_t, 3> putbackBuffer{};
        std::size_t putbackCount = 0;
    };

    Terminal(std::weak_ptr<TerminalDelegate> delegate, TerminalOptions options,
             TerminalServices services = {});
    ~Terminal() override;
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // --- Feeding ---
    void feed(ByteSpan bytes) { parser.parse(bytes); }
    void feed(std::string_view text) {
        parser.parse(ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    void registerOscHandler(std::int64_t code, EscapeSequenceParser::OscHandler handler);

    // --- Reset and screens ---
    void resetState(ResetKind reset);
    void rebuildNormalBuffer();
    void activateAltBuffer(std::optional<Attribute> fill = std::nullopt);
    void activateNormalBuffer(ClearAlt clearAlt);
    bool isCurrentBufferAlternate() const { return buffer == altBuffer.get(); }
    std::int64_t topVisibleRow() const { return buffer->_yDisp; }
    std::pair<int, int> cursorLocation() const { return {buffer->_x, buffer->_y}; }

    // --- Size and scrollback ---
    void resize(std::int64_t newCols, std::int64_t newRows);
    void resizeBuffers(std::int64_t newCols, std::int64_t newRows);
    void clearScrollback();
    void changeScrollback(std::optional<std::int64_t> lines);

    // --- Dirty rows ---
    void markRowDirty(std::int64_t row);
    void markBufferRowDirty(const Buffer& target, std::int64_t row);
    void markRowsDirty(std::int64_t start, std::int64_t end);
    void markScreenDirty();
    std::optional<std::pair<std::int64_t, std::int64_t>> dirtyRange() const;
    std::optional<std::pair<std::int64_t, std::int64_t>> scrollInvariantDirtyRange() const;
    void clearDirtyRange();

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

    // --- Printing and cell codes ---
    void handlePrint(ByteSpan run);
    void resetPrintState() { readingBuffer.putbackCount = 0; }
    std::int32_t codeForCharacter(const std::u32string& cluster);
    std::u32string characterForCode(std::int32_t code) const;
    std::optional<std::pair<std::int64_t, int>> cellBeforeCursor(Buffer& target);

    // --- Cursor movement, erasing and editing ---
    void cursorUp(const Params& p);
    void cursorDown(const Params& p);
    void cursorForward(const Params& p);
    void cursorBackward(const Params& p);
    void cursorNextLine(const Params& p);
    void cursorPrecedingLine(const Params& p);
    void cursorCharAbsolute(const Params& p);
    void cursorPosition(const Params& p);
    void cursorForwardTab(const Params& p);
    void cursorBackwardTab(const Params& p);
    void charPosAbsolute(const Params& p);
    void hPositionRelative(const Params& p);
    void linePosAbsolute(const Params& p);
    void vPositionRelative(const Params& p);
    void hvPosition(const Params& p);
    void tabClear(const Params& p);
    void eraseInDisplay(const Params& p);
    void eraseInLine(const Params& p);
    void eraseChars(const Params& p);
    void insertChars(const Params& p);
    void deleteChars(const Params& p);
    void repeatPrecedingCharacter(const Params& p);
    void saveCursor(ByteSpan collect);
    void restoreCursor(ByteSpan collect);
    void setCursorStyle(const Params& p);
    void applyCursorStyle(CursorStyle style);
    void setLineRenderMode(RenderLineMode mode);
    void screenAlignmentPattern();
    void clampCursor(Strict strict);
    void setCursor(int col, int row);
    void eraseRow(int row, ClearImages clearImages, const BidiPresentationState& bidiState);
    void removeAllLineImages();

    // --- Character attributes ---
    void selectGraphicRendition(const Params& p, ByteSpan separators, ByteSpan collect);

    // --- Scrolling ---
    void scroll(IsWrapped isWrapped) override;
    void reverseIndex();
    void backOrForwardIndex(IndexDirection direction);
    void shiftRegionColumns(ColumnShift shift, int column);

    // --- Controls, escape functions, character sets ---
    void lineFeed();
    void index();
    void nextLine();
    void backspace();
    void carriageReturn();
    void horizontalTab();
    void setTabStopAtCursor();
    void fullReset();
    void setGLevel(int n);
    void setGCharset(int n, const CharSetMap* map);
    void designateCharset(std::uint8_t intermediate, std::uint8_t finalByte);
    void markSemanticContinuation(bool moved);
    void clearSemanticContinuation();
    ParsingState reportParseError(ParsingState state);

    // --- Rectangular areas ---
    struct Rectangle {
        int top, left, bottom, right;
    };
    std::optional<Rectangle> parseRectangle(const Params& p, std::size_t first) const;
    void copyRectangularArea(const Params& p);
    void fillRectangularArea(const Params& p);
    void eraseRectangularArea(const Params& p);
    void selectiveEraseRectangularArea(const Params& p);
    void requestChecksumRectangularArea(const Params& p);

    // --- Scroll regions, line and column editing ---
    void setTopBottomMargins(const Params& p, ByteSpan collect);
    void setLeftRightMargins(const Params& p, ByteSpan collect);
    void insertLines(const Params& p);
    void deleteLines(const Params& p);
    void scrollUpLines(const Params& p);
    void scrollDownLines(const Params& p);
    void insertColumns(const Params& p);
    void deleteColumns(const Params& p);
    void clearWrapAfterLineShift(std::int64_t cursorLine, std::optional<std::int64_t> pushedLine,
                                 std::int64_t bottomLine);
    void clearWrapAfterRegionScroll(bool down, std::int64_t n);

    // --- Modes and reports: the few that the core needs ---
    void setMode(const Params& p, ByteSpan collect);
    void resetMode(const Params& p, ByteSpan collect);
    void sendDeviceAttributes(const Params& p, ByteSpan collect);
    void deviceStatusReport(const Params& p, ByteSpan collect);
    void emitReply(const std::vector<ReplyItem>& items);
    /// The DECRQSS answer to one request text.
    void reportSetting(const std::string& request);
    /// CSI t: the title stack operations here, the rest through windowOperation.
    void dispatchCsiT(const Params& p, ByteSpan collect);
    /// The window operations proper and XTSMTITLE; the title stack stays with dispatchCsiT.
    void windowOperation(const Params& p, ByteSpan collect);

    // --- Reports: CSI p family, private status reports, version ---
    enum class ModeKind : bool { ansi = false, decPrivate = true };
    enum class CursorReport : bool { plain = false, extended = true };
    void dispatchCsiP(const Params& p, ByteSpan collect);
    void requestMode(const Params& p, ModeKind kind);
    int privateModeValue(std::int64_t mode) const;
    int ansiModeValue(std::int64_t mode) const;
    void setConformanceLevel(const Params& p);
    void softReset();
    void reportVersion(const Params& p, ByteSpan collect);
    static std::string printableAscii(std::string_view text);
    static std::string versionText();
    void reportCursorPosition(CursorReport form);
    void privateStatusReport(const Params& p);
    /// The SGR parameters that re-create an attribute, every style and colour included.
    static std::string sgrSettingText(const Attribute& attribute);

    // --- Mouse, focus, reverse video and bidi private modes; mouse reports ---
    void setReportingPrivateMode(std::int64_t mode, bool on);
    static Bytes encodeMouseValueUtf8(int value);
    void sendMouseEvent(int buttonFlags, int x, int y, int pixelX, int pixelY);
    void sendEvent(int buttonFlags, int x, int y);
    void sendMotion(int buttonFlags, int x, int y, int pixelX, int pixelY);
    void sendResponse(const std::string& text);
    /// XTSAVE and XTRESTORE of the bidi private modes 1243, 2500 and 2501.
    void saveBidiPrivateModes(const Params& p);
    void restoreBidiPrivateModes(const Params& p);

    // --- Bidirectional presentation controls (BDSM, SPD, SCP) and their resets ---
    enum class BidiStateProperty : std::uint8_t {
        supportMode,
        autodetectDirection,
        fallbackDirection,
        boxMirroring
    };
    using BidiStateProperties = std::set<BidiStateProperty>;
    static const BidiStateProperties& allBidiStateProperties();
    void setBidiSupportMode(BidiSupportMode mode);
    void selectPresentationDirections(const Params& p);
    void selectCharacterPath(const Params& p);
    /// After a change of currentBidiState: both screens' defaults, the cursor's paragraph for
    /// the changed members, and the whole screen redrawn.
    void bidiStateChanged(const BidiStateProperties& changed);
    void applyBidiStateToCursorParagraph(const BidiStateProperties& changed);
    /// The bidi steps that the soft and the full reset share.
    void resetBidiState();

    // --- Host services: selections, focus, wheel and buttons, cursor, titles, cells ---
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
    void registerSelection(const std::shared_ptr<SelectionService>& selection);
    /// Hides the active selections that touch the rows (buffer rows) and, for a selection
    /// within one row, the columns of a region whose lines were moved or erased.
    void invalidateSelections(std::int64_t firstRow, std::int64_t lastRow, std::int64_t firstCol,
                              std::int64_t lastCol);
    /// SelectionService::adjustForScroll on every registered selection.
    void adjustSelectionsForScroll(std::int64_t firstRow, std::int64_t lastRow, std::int64_t n);
    void setFocusState(bool focused);
    void sendFocusReport();
    WheelInputRoute wheelInputRoute(MouseReporting allowMouseReporting) const;
    int encodeMouseButton(int button, MouseButtonAction action, MouseModifiers modifiers) const;
    void setCursorShown();
    void setCursorHidden();
    void storeTitle(const std::string& text);
    void storeIconTitle(const std::string& text);
    Dimensions dimensions() const { return {cols, rows}; }
    /// Screen rows count from the top of the view; out of range gives nothing.
    std::optional<CharData> charData(std::int64_t col, std::int64_t row);
    std::optional<std::u32string> characterAt(std::int64_t col, std::int64_t row);
    BufferLinePtr screenLine(std::int64_t row);
    /// Rows count from the top of the line list as it was before lines were dropped from it.
    BufferLinePtr scrollInvariantLine(std::int64_t row);
    /// NAME=value strings for a child process started without an environment of its own.
    static std::vector<std::string> childEnvironment(const std::optional<std::string>& termName,
                                                     TrueColor trueColor);

    // --- Operating-system commands past the titles ---
    enum class HostLocation : bool { document = false, directory = true };
    /// False for a number this family does not handle (the caller logs it).
    bool dispatchOperatingSystemCommand(std::int64_t code, ByteSpan payload);
    void oscPalette(ByteSpan payload);
    void oscResetPaletteColors(ByteSpan payload);
    void oscHostLocation(HostLocation location, ByteSpan payload);
    void oscHyperlink(ByteSpan payload);
    static std::optional<ProgressReport> parseProgressReport(ByteSpan payload);
    void oscDynamicColors(int first, ByteSpan payload);
    void oscClipboard(ByteSpan payload);
    void oscNotify(ByteSpan payload);
    void oscInlineFile(ByteSpan payload);
    static std::map<std::string, std::string> parseInlineFileArguments(ByteSpan bytes);
    static ImageSizeRequest parseImageSize(const std::map<std::string, std::string>& arguments,
                                           const std::string& key);

    // --- Semantic prompts (OSC 133) and the scanner of the user's input ---
    enum class SemanticScanState : std::uint8_t { ground, escape, csi, ss3 };
    enum class HardContinuation : bool { keep = false, drop = true };
    void handleSemanticPrompt(ByteSpan payload);
    static std::optional<SemanticPromptOptions>
    parseSemanticPromptOptions(const std::vector<std::string_view>& fields);
    void addSemanticMarkAtCursor(SemanticPromptKind kind);
    /// Whether the bytes the user sends submit the input; the scanner state carries over.
    bool observeUserInput(ByteSpan bytes);
    /// Scans the bytes, marks an armed input submitted, and sends them to the program.
    void sendUserInput(ByteSpan bytes);
    void resetSemanticScanner();
    enum class ClearMarks : bool { no = false, yes = true };
    /// Both screens back to no prompt (and, asked to, the visible lines without their marks),
    /// and the input scanner to its start.
    void resetSemanticState(ClearMarks clear);

    // --- Prompt clicks and prompt queries (rows are absolute rows of the active buffer) ---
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
    /// The current prompt's rows, at most the screen and one screen of history above it.
    std::optional<SemanticPromptInputLayout> promptInputLayout();
    std::int64_t inputCellCount(std::int64_t row, std::int64_t limit);
    std::optional<SemanticInputOffset> inputOffset(std::int64_t col, std::int64_t row,
                                                   const SemanticPromptInputLayout& layout);
    std::optional<SemanticContent> semanticContentAt(std::int64_t col, std::int64_t row);
    std::vector<SemanticPromptAnchor> semanticMarks(std::int64_t row);
    std::optional<SemanticPromptAnchor> semanticPromptAnchor();
    std::optional<SemanticPromptKind> semanticRowState(std::int64_t row);
    BufferLinePtr lineAt(std::int64_t row);
    /// The row that now holds a line captured earlier; none once the line was reused or left
    /// the buffer.
    std::optional<std::int64_t> rowOfLine(const BufferLine& line, std::uint64_t recycleGeneration);

    // --- Links and text extraction (rows are buffer rows of the active buffer) ---
    using LinkLookupLocation = brisel::LinkLookupLocation;
    using LinkLookupMode = brisel::LinkLookupMode;
    using LinkMatch = brisel::LinkMatch;
    /// Cells of a logical line that a link lookup reads on either side of the looked-up cell
    /// (whole rows, at least one row each way): what a hostile line can make it scan.
    static constexpr std::int64_t linkContextRadius = 1024;
    std::optional<LinkMatch> linkAt(LinkLookupLocation location, LinkLookupMode mode);
    /// The column and buffer row of a lookup; none for an empty buffer.
    std::optional<Position> clampLookupPosition(std::int64_t col, std::int64_t row,
                                                LookupRow origin) const;
    std::optional<LinkMatch> explicitLinkMatch(std::int64_t col, std::int64_t row);
    /// The implicit link at a cell.
    std::optional<LinkMatch> linkMatch(std::int64_t col, std::int64_t row);
    std::optional<std::uint16_t> hyperlinkAtomAt(std::int64_t col, std::int64_t row);
    /// The URI of an OSC 8 payload: everything after its first ";".
    static std::optional<std::string> hyperlinkURI(std::string_view payload);
    /// The text from (startCol, startRow) to (endCol, endRow), endCol not taken, one Line per
    /// logical line.
    std::vector<Line> textBetween(std::int64_t startCol, std::int64_t startRow, std::int64_t endCol,
                                  std::int64_t endRow);
    std::string getText(Position start, Position end);
    /// Every line of the buffer up to its content end, each followed by a line feed; a line the
    /// encoding cannot hold is left out.
    Bytes getBufferAsData(BufferKind kind, TextEncoding encoding);

    // --- Kitty keyboard protocol ---
    /// CSI < u, = u, > u and ? u on the active screen's flags; false when not taken.
    bool kittyKeyboardControl(const Params& p, ByteSpan collect);
    KittyKeyboardState& activeKeyboardMode();
    std::uint32_t currentKeyboardFlags() const;

    // --- State import ---
    enum class ScreenKind : bool { normal = false, alternate = true };
    using PayloadMap = ImportedPayloads;
    using TemplateMap = ImportedRowTemplates;
    /// Installs the state in one step; throws TerminalStateImportError and then changes nothing.
    void applyImportedState(const TerminalStateImport& state);
    std::unique_ptr<Buffer> buildImportedScreen(const TerminalStateImport::Screen& screen,
                                                const TerminalStateImport& state, ScreenKind kind,
                                                PayloadMap& newPayloads, TemplateMap& newTemplates);
    void applyImportedModes(const TerminalStateImport::Modes& modes, std::uint32_t keyboard);
    enum class PayloadScan : bool { everyLine = false, importedOnly = true };
    /// Releases the payload atoms that neither the screens nor an open OSC 8 link use.
    void releaseUnusedPayloads(PayloadScan scan = PayloadScan::everyLine);

    // --- Colours and palette ---
    enum class PaletteNotice : bool { none = false, send = true };
    void setForegroundColor(const Color& color);
    void setBackgroundColor(const Color& color);
    void setCursorColor(const std::optional<Color>& color);
    Ansi256PaletteStrategy ansi256PaletteStrategy() const { return options.ansi256PaletteStrategy; }
    void setAnsi256PaletteStrategy(Ansi256PaletteStrategy strategy);
    void installColors(const ColorTable& colors);
    void rebuildPalette(PaletteNotice notice);
    void resetPalette();

    // --- Hyperlinks ---
    std::optional<std::uint16_t> activeHyperlinkAtom() override;

    // --- Parser sink ---
    void print(ByteSpan run) override { handlePrint(run); }
    void printStateReset() override {
        printHint = PrintHint::unknown;
        resetPrintState();
    }
    void execute(std::uint8_t code) override;
    void dispatchCsi(const CsiSequence& sequence) override;
    void dispatchEsc(ByteSpan collect, std::uint8_t finalByte) override;
    void dispatchOsc(std::int64_t code, ByteSpan payload) override;
    std::unique_ptr<DcsHandler> makeDcsHandler(ByteSpan collect, std::uint8_t finalByte) override;
    void handleKittyGraphicsCommand(ByteSpan payload) override;
    ParsingState parseError(ParsingState state) override {
        return reportParseError(std::move(state));
    }

    /// The delegate while it exists; null once it is gone.
    std::shared_ptr<TerminalDelegate> delegate() const { return tdel.lock(); }

    // --- State (read by the view and the tests) ---
    std::int64_t cols = 80;
    std::int64_t rows = 25;
    const std::int64_t tabStopWidth = 8;
    TerminalOptions options;
    std::unique_ptr<Buffer> normalBuffer;
    std::unique_ptr<Buffer> altBuffer;
    Buffer* buffer = nullptr;
    bool synchronizedOutputActive = false;
    bool applicationKeypad = false;
    bool applicationCursor = false;
    bool reverseColors = false;
    bool sendFocus = false;
    BidiPresentationState currentBidiState;
    bool bidiArrowKeySwap = false;
    bool cursorHidden = false;
    bool originMode = false;
    bool marginMode = false;
    bool insertMode = false;
    bool wraparound = false;
    bool bracketedPasteMode = false;
    bool alternateScrollMode = true;
    const CharSetMap* charset = nullptr;
    std::array<const CharSetMap*, 4> gCharsets{};
    int gcharset = 0;
    bool reverseWraparound = false;
    Attribute curAttr;
    GraphemeTable graphemes;
    std::uint8_t gLevel = 0;
    bool cursorBlink = false;
    bool allow80To132 = false;
    EscapeSequenceParser parser;
    std::int64_t refreshStart = std::numeric_limits<std::int64_t>::max();
    std::int64_t refreshEnd = -1;
    std::int64_t scrollInvariantRefreshStart = std::numeric_limits<std::int64_t>::max();
    std::int64_t scrollInvariantRefreshEnd = -1;
    bool userScrolling = false;
    bool lineFeedMode = false;
    bool smoothScroll = false;
    CC cc;
    MouseProtocolEncoding mouseProtocol = MouseProtocolEncoding::x10;
    bool reportedFocusState = true;
    MouseMode mouseMode = MouseMode::off;
    bool mouseShiftCapture = false;
    bool xtermTitleSetUtf = false;
    bool xtermTitleSetHex = false;
    bool xtermTitleQueryUtf = false;
    bool xtermTitleQueryHex = false;
    TerminalConformance conformance = TerminalConformance::vt500;
    ReadingBuffer readingBuffer;
    /// The OSC 8 link in force: its text until interned, then its atom.
    std::optional<std::string> pendingHyperlink;
    std::optional<std::uint16_t> resolvedHyperlink;
    /// Every atom code this terminal holds, one reference each; released on destruction.
    std::set<std::uint16_t> payloadCodes;
    std::vector<WeakSelection> selections;
    bool silentLog = true;
    BufferLinePtr blankLine;
    std::string terminalTitle;
    std::string iconTitle;
    /// Pushed titles, last on top; bounded like xterm's so that a program cannot grow them.
    static constexpr std::size_t maximumTitleStackDepth = 10;
    std::vector<std::string> terminalTitleStack;
    std::vector<std::string> terminalIconStack;
    /// Default colours; the palette is kept apart from them.
    Color foregroundColor{0x8A3D, 0x8A3D, 0x8A3D};
    Color backgroundColor{0, 0, 0};
    std::optional<Color> cursorColor;
    /// The 16 base colours, the palette derived from them, and the palette in force (OSC 4).
    ColorTable installedColors = Color::defaultPalette();
    ColorTable defaultAnsiColors = derivedPalette();
    ColorTable ansiColors = defaultAnsiColors;
    bool settingFgColor = false;
    bool settingBgColor = false;
    bool settingCursorColor = false;
    /// The rows and hyperlink atoms of the last successful import.
    TemplateMap importedRowTemplates;
    PayloadMap importedStatePayloads;
    std::map<std::int64_t, bool> savedBidiPrivateModes;
    SemanticScanState semanticScanState = SemanticScanState::ground;
    bool semanticScanInPaste = false;
    std::string semanticScanParams;
    /// The kitty keyboard flags of each screen.
    KittyKeyboardState keyboardModeNormal;
    KittyKeyboardState keyboardModeAlt;
    /// Set by OSC 7 and OSC 6 from a trusted host, stored as sent.
    std::optional<std::string> hostCurrentDirectory;
    std::optional<std::string> hostCurrentDocument;
    /// Which clicks may move the shell cursor inside the prompt.
    SemanticPromptClickBehavior semanticPromptClickBehavior =
        SemanticPromptClickBehavior::enabled();
    /// The link pattern, compiled on first use.
    LinkDetector linkDetector;

private:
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
    Attribute eraseAttribute() const;
    CharData eraseCell() const;
    CharData defaultBlankCell() const;
    /// A space in the erase attribute: what column shifts leave behind.
    CharData eraseSpace() const;
    void endSemanticInputOnScreenSwitch();
    void rotateLines(std::int64_t removeAt, std::int64_t insertAt, std::int64_t times,
                     const Attribute& fill);
    void scrollRegionLines(std::int64_t n, bool down);
    BufferLine& cursorScreenLine(int row) { return buffer->lineAt(buffer->_yBase + row); }
    void printCodePoint(char32_t scalar);
    std::int32_t codeForScalar(char32_t scalar);
    void printNewCell(std::int32_t code, int width);
    bool joinIntoPrevious(char32_t scalar, const UnicodeUtil::PrintProperties& properties);
    void printGeneral(ByteSpan run);
    void fillLine(BufferLine& line, int from, int to, const CharData& cell);
    void insertCellsInRow(BufferLine& line, int pos, int n, int right, const CharData& fill);
    void deleteCellsInRow(BufferLine& line, int pos, int n, int right, const CharData& fill);
    void setPrivateMode(std::int64_t mode, bool on);
    void setAnsiMode(std::int64_t mode, bool on);
    void dispatchCsiByFinal(const CsiSequence& sequence);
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

    std::weak_ptr<TerminalDelegate> tdel;
    std::unique_ptr<OneShotTimer> synchronizedOutputTimer;
    std::shared_ptr<TerminalImageHooks> imageHooks;
};

} // namespace brisel
