#pragma once
// The terminal view widget: owns one emulator and is its host (through a small forwarding
// object, since the emulator holds its delegate weakly), feeds it program output, schedules
// display passes, keeps size, scroll bar, caret placement, text blink and the progress strip,
// and reports to its owner through `TerminalViewDelegate`. Owners subclass it; the members
// owners override are virtual.
//
// Geometry: Qt's y grows downwards. Row r spans y from r x cell height to (r + 1) x cell
// height; the strip left over below the last row lies at the bottom.
//
// Thread: the GUI thread. `displayNow`, `applyProgressReport` and `updateTextBlinkTimer` may
// be called elsewhere and then hop to the GUI thread, skipped when the view is gone.
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointer>
#include <QRectF>
#include <QUrl>
#include <QWidget>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include <terminal/bidi/bell_style.h>
#include <terminal/emulator/search_service.h>
#include <terminal/emulator/selection_service.h>
#include <terminal/emulator/terminal.h>
#include <terminal/images/kitty_limits.h>
#include <terminal/images/kitty_placement_image.h>
#include <terminal/images/terminal_inline_images.h>
#include <terminal/model/terminal_image.h>
#include <terminal/render/gl/gl_renderer_host.h>
#include <terminal/render/gl/gl_renderer_status.h>
#include <terminal/render/gl/gl_terminal_renderer.h>
#include <terminal/render/painter_text.h>
#include <terminal/text/font_service.h>
#include <terminal/text/terminal_text_layout.h>
#include <terminal/view/caret_view.h>
#include <terminal/view/find_pasteboard.h>
#include <terminal/view/placed_pictures.h>
#include <terminal/view/terminal_keyboard_input.h>
#include <terminal/view/terminal_view_delegate.h>
#include <terminal/view/terminal_view_pointer.h>
#include <terminal/view/view_timing.h>

class QScrollBar;
class QThreadPool;

namespace brisel {

class TerminalProgressBarView;
class TerminalDebugView;
class TerminalEditActions;
class TerminalFindBarView;
class TerminalHostDelegate;

/// What the view needs of its surroundings beyond Qt; defaults are the real ones.
struct TerminalViewEnvironment {
    std::shared_ptr<ViewTiming> timing;
    /// Shared by the views of a process (faces and caches); a view makes its own without one.
    std::shared_ptr<FontService> fonts;
    /// The find string the find commands share; the application's when absent.
    std::shared_ptr<FindPasteboard> findPasteboard;
    /// What kitty transmissions may read from this machine (off: nothing but direct data).
    KittyMediaPolicy mediaPolicy;
    /// Where a view that reads kitty local media off the GUI thread reads them; not owned, it
    /// outlives the view. The application's global pool when absent.
    QThreadPool* mediaReadPool = nullptr;
};

/// Settings of the GPU path; the defaults are the real ones.
struct GlHostingOptions {
    GlRendererOptions renderer;
    /// The clock of the replacement limit; the monotonic clock when absent.
    std::shared_ptr<GlRecoveryClock> policyClock;
    /// Where the recovery and fall-back lines go; the default log when absent.
    std::function<void(const std::string&)> log;
};

class GlView;
class GlHosting;
class PainterRowCache;
struct PainterPass;

class TerminalView : public QWidget, private TextLayoutHost {
    Q_OBJECT

public:
    static constexpr std::uint64_t interactiveInputDisplayWindowNs = 150'000'000;
    static constexpr std::uint64_t displayDelayNs = 16'670'000;
    static constexpr std::uint64_t textBlinkPeriodNs = 700'000'000;
    static constexpr std::uint64_t progressExpiryNs = 15'000'000'000;
    static constexpr std::size_t wheelOutputChunk = 16'384;
    /// Widest inline image in device pixels; wider requests are narrowed.
    static constexpr double maximumImageWidth = 16'384;

    /// The most bytes of pixels the images a view has placed hold together; a decoded image
    /// larger than this is refused before it is decoded.
    static constexpr std::int64_t maximumPlacedImageBytes = kitty::maximumImageBytes;

    /// One image slice on a buffer line (sixel, inline file or kitty placement): the part
    /// `source` of a placed picture, drawn scaled into `target` of the slice's own
    /// pixelWidth x pixelHeight box when it is painted.
    class QtImage : public KittyPlacementImage {
    public:
        QtImage(std::shared_ptr<const PlacedPicture> picture, QRectF source, QRectF target,
                int pixelWidth, int pixelHeight, int col, KittyLineImageProperties kitty = {});
        /// A slice that is a whole image of its own, drawn over the whole box.
        QtImage(QImage image, int pixelWidth, int pixelHeight, int col,
                KittyLineImageProperties kitty = {});
        /// The placed picture (null once evicted), its part and where it goes in the box.
        const QImage& picture() const;
        const QRectF& source() const { return source_; }
        const QRectF& target() const { return target_; }
        /// The slice drawn at its box size, made on first use (for the GPU path's textures).
        const QImage& image() const;

    private:
        std::shared_ptr<const PlacedPicture> picture_;
        QRectF source_;
        QRectF target_;
        mutable QImage drawn_;
    };

    explicit TerminalView(QWidget* parent = nullptr, std::optional<QFont> font = std::nullopt,
                          TerminalOptions options = TerminalOptions::defaultOptions(),
                          TerminalViewEnvironment environment = {});
    ~TerminalView() override;

    // --- Owner, emulator ---
    void setTerminalDelegate(std::weak_ptr<TerminalViewDelegate> delegate) {
        terminalDelegate_ = std::move(delegate);
    }
    Terminal& emulator() { return *terminal_; }
    const Terminal& emulator() const { return *terminal_; }
    SelectionService& selection() { return *selection_; }
    TerminalTextLayout& textLayout() { return *layout_; }
    QScrollBar& scroller() { return *scroller_; }
    TerminalProgressBarView& progressBarView() { return *progressBarView_; }
    TerminalViewPointer& pointer() { return *pointer_; }
    CaretView& caretView() { return *caretView_; }
    SearchService& search() { return *search_; }
    TerminalEditActions& editActions() { return *editActions_; }
    FindPasteboard& findPasteboard() { return *findPasteboard_; }

    // --- Fonts, metrics ---
    QFont font() const { return font_; }
    void setFont(const QFont& font);
    void resetFont();
    const std::optional<CellSize>& cellDimension() const { return layout_->cellDimension(); }
    /// Cell size in device pixels, rounded.
    std::pair<int, int> cellPixelSize() const;
    /// Device pixels per point: the widget's, else the primary screen's, else 1.
    double backingScale() const override;
    QSize optimalFrameSize() const;
    /// The style's scroll-bar width, whether or not the bar is shown.
    int scrollerExtent() const;

    // --- Colours ---
    QColor nativeForegroundColor() const { return nativeFg_; }
    void setNativeForegroundColor(const QColor& color);
    QColor nativeBackgroundColor() const { return nativeBg_; }
    void setNativeBackgroundColor(const QColor& color);
    double backgroundOpacity() const { return nativeBg_.alphaF(); }
    void setBackgroundOpacity(double opacity);
    /// Installs a theme's 16 base colours (any other count leaves the emulator's).
    void applyBasePalette(const std::vector<Color>& colors);
    void setDefaultForeground(const Color& color);
    void setDefaultBackground(const Color& color);
    void useSystemTextColors();
    QColor effectiveForegroundColor() const;
    QColor effectiveBackgroundColor() const;
    QColor caretColor() const;
    virtual void setCaretColor(const QColor& color);
    std::optional<QColor> caretTextColor() const;
    virtual void setCaretTextColor(const std::optional<QColor>& color);
    void setCaretColors(const std::optional<Color>& caret, const std::optional<Color>& text);
    QColor selectedTextBackgroundColor() const override { return selectedBg_; }
    void setSelectedTextBackgroundColor(const QColor& color);
    QColor selectedTextForegroundColor() const override { return selectedFg_; }
    void setSelectedTextForegroundColor(const QColor& color);
    bool cursorColorIsDefault() const { return cursorColorIsDefault_; }

    // --- Focus ---
    virtual bool hasFocus() const;
    virtual void setHasFocus(bool focused);

    // --- Plain owner settings ---
    bool notifyUpdateChanges = false;
    bool allowMouseReporting = true;
    bool useBrightColors = true;
    BellStyle bellStyle = BellStyle::sound;
    double scrollSensitivity() const { return scrollSensitivity_; }
    /// Never below 0.05.
    void setScrollSensitivity(double value) { scrollSensitivity_ = std::max(value, 0.05); }

    // --- Feeding and display ---
    void receiveBytes(ByteSpan bytes);
    void receiveText(std::string_view text);
    /// Parses program output as `receiveBytes` does, with no display pass scheduled: for a view
    /// off screen, which is redrawn whole when it comes back. The scroll position is reported
    /// once, after the bytes.
    void feedWithoutDisplay(ByteSpan bytes);
    /// Kitty local media are read through `reader`, off the GUI thread (see
    /// `TerminalInlineImages::setMediaReader`).
    void setKittyMediaReader(KittyMediaReader reader) {
        inlineImages_->setMediaReader(std::move(reader));
    }
    /// Installs a whole terminal state (a remote screen) as new output would arrive: an active
    /// selection is kept when the column count stays, then the view displays. Throws the
    /// emulator's import error, with the selection and the display left alone.
    void applyImportedStateKeepingSelection(const TerminalStateImport& state);
    bool isInInteractiveInputWindow() const;
    void displayNow();
    void scheduleDisplay() override;
    void updateDisplay(bool notifyAccessibility);
    bool pendingDisplay() const { return pendingDisplay_; }
    /// Line list rows (first, last) the next GPU frame must build; the frame build takes them.
    const std::optional<std::pair<BufferRow, BufferRow>>& glDirtyRange() const {
        return glDirtyRange_;
    }
    std::optional<std::pair<BufferRow, BufferRow>> takeGlDirtyRange();
    /// How the GPU renderer keeps its rows' buffers.
    GlBufferingMode glBufferingMode = GlBufferingMode::perRowPersistent;
    /// Device pixels per point the GPU renderer draws at instead of the window's.
    std::optional<double> glScaleFactorOverride;
    /// The rectangle the last CPU pass invalidated.
    QRect lastInvalidatedRect() const { return lastInvalidated_; }

    // --- GPU renderer (off unless an owner switches it on) ---
    /// Switches the GPU path on or off; throws GlError when it cannot be started, and then
    /// nothing has changed.
    void setUseGlRenderer(bool enabled);
    bool useGlRenderer() const;
    const GlRendererStatus& glRendererStatus() const;
    /// GPU on, window shown, not minimized and exposed, view visible with a non-empty size.
    bool canPresentGlFrames() const;
    /// The drawing child while the GPU path is on.
    GlView* glView() const;
    GlTerminalRenderer* glRenderer() const;
    /// The coordinator of `renderer` asks for recovery: replace it, or fall back to the
    /// painter after a second request within 30 seconds.
    void handleGlRecoveryRequest(const GlTerminalRenderer* renderer,
                                 const GlRendererRecoveryReport& report);
    void glFramePresented(const GlTerminalRenderer* renderer,
                          std::chrono::system_clock::time_point at);
    GlHostingOptions glHostingOptions;
    void updateCaretView();

    // --- Sizing ---
    bool processSizeChange(QSize size);
    bool resizeToFitBounds();
    void resizeTerminal(int cols, int rows) override;

    // --- Scrolling ---
    void scrollTo(BufferRow row, bool notifyAccessibility);
    void scrollToPosition(double position);
    void scrollUp(int lines);
    void scrollDown(int lines);
    void pageUp();
    void pageDown();
    bool canScroll() const;
    double scrollerKnobProportion() const;
    double scrollPosition() const;
    /// The active buffer's first shown row (0 is the oldest held) and whether the view follows
    /// the newest output.
    std::pair<BufferRow, bool> viewportPosition() const;
    void refreshScroller();
    void ensureCaretIsVisible();
    void changeScrollback(std::optional<std::int64_t> lines);
    void clearScrollback();

    // --- Input ---
    void sendInput(ByteSpan bytes);
    void sendInput(std::string_view text);
    void sendCursorKey(bool left);
    static Bytes controlCode(std::string_view text);
    virtual void send(ByteSpan bytes);
    /// Keys, input methods and committed text (terminal_keyboard_input.h).
    TerminalKeyboardInput& keyboardInput() { return *keyboard_; }
    const TerminalKeyboardInput& keyboardInput() const { return *keyboard_; }
    /// Text typed or pasted, sent as the program's modes ask.
    void insertCommittedText(std::string_view text, TextOrigin origin) {
        keyboard_->insertCommittedText(text, origin);
    }
    void insertText(std::string_view text) { insertCommittedText(text, TextOrigin::typed); }
    /// Asked before committed text (typed, an input method's, a paste or a drop) is sent;
    /// false drops it. Owners that gate input by a lease override it.
    virtual bool admitsCommittedText(TextOrigin /*origin*/) { return true; }
    /// Collects sends of one wheel event into chunks of 16,384 bytes until flushed.
    void beginWheelOutput();
    void flushWheelOutput();

    // --- Blink ---
    bool textBlinkVisible() const override { return textBlinkVisible_; }
    bool textBlinkTimerRunning() const;
    void updateTextBlinkTimer();
    void removeTextBlinkObservers();
    /// The desktop's reduce-motion setting (animations off); read from the settings portal.
    void setReduceMotion(bool reduced);
    bool reduceMotion() const { return reduceMotion_; }
    /// Overrides the application's active state (tests; the default follows Qt).
    void setApplicationActive(bool active);

    // --- Bell, progress, images ---
    void ringBell();
    void applyProgressReport(const ProgressReport& report);
    void clearProgressReport();
    const std::optional<std::uint8_t>& lastProgressValue() const { return lastProgressValue_; }
    void insertImage(const QImage& image, ImageSizeRequest width, ImageSizeRequest height,
                     bool preserveAspectRatio);
    /// An image from premultiplied RGBA rows of width x 4 bytes, which it takes over; null when
    /// the data is short.
    static QImage makeImage(Bytes rgba, int width, int height);
    /// A transparent image of the box into which `image` is drawn whole, centred.
    static QImage aspectFitImage(const QImage& image, int width, int height);
    /// Where `image` goes, whole and centred, in `target` (all of it for an empty image).
    static QRectF aspectFitRect(QSizeF image, const QRectF& target);
    /// Bytes of pixels of the images placed on this view's lines.
    std::int64_t placedImageBytes() const { return placedPictures_.bytes(); }

    // --- Pointer and links (terminal_view_pointer.cpp, terminal_view_links.cpp) ---
    LinkHighlightMode linkHighlightMode() const override { return linkHighlightMode_; }
    void setLinkHighlightMode(LinkHighlightMode mode);
    /// What a link text opens: http, https and mailto URLs as they are (a mailto URL
    /// without attachments); file URLs and paths
    /// (after "~" expansion, with a ":line" or ":line:column" suffix dropped when only the
    /// file without it exists) of existing files as local file URLs; none for anything else.
    /// Looks at the file system: not for the GUI thread.
    static std::optional<QUrl> linkTarget(const std::string& link);
    /// The http, https or mailto URL a link text names, as `linkTarget` takes it; none for any
    /// other text. For views whose output names no file of this machine.
    static std::optional<QUrl> webOrMailLinkTarget(const std::string& link);
    /// Opens `linkTarget` of the text with `open` on the GUI thread: web and mail links at
    /// once, files once a pool thread has found them.
    static void openLink(const std::string& link,
                         std::function<void(const QUrl&)> open = defaultLinkOpener());
    static std::function<void(const QUrl&)> defaultLinkOpener();
    /// A mailto URL without its attachment fields ("attach", "attachment"), which would have a
    /// mail program attach a local file the program chose; other URLs as they are.
    static QUrl withoutMailAttachments(const QUrl& url);
    /// The most a program may put on the clipboard in one write (OSC 52), in bytes: a larger
    /// write is dropped whole, in every kind of terminal.
    static constexpr std::size_t maximumClipboardWriteBytes = 262'144;

    // --- Find (terminal_view_find.cpp) ---
    /// Select the next or previous match from the selection (or from the top, the bottom
    /// without one), scrolling it into view when asked; an active selection is cleared when
    /// nothing matches.
    bool findNext(const std::string& term, const SearchOptions& options, bool scroll);
    bool findPrevious(const std::string& term, const SearchOptions& options, bool scroll);
    void clearSearchAndSelection();
    /// The 1-based place of the current match among at most `maximum` matches (0 when it is
    /// not among them), and their number.
    std::pair<int, int> searchMatchPosition(const std::string& term, const SearchOptions& options,
                                            std::size_t maximum);
    /// Scrolls so that the buffer row sits in the middle of the screen, unless it is shown.
    void scrollRowIntoView(BufferRow row);
    /// The find bar, made (hidden) on first use.
    TerminalFindBarView& findBarView();
    bool findBarShown() const;
    /// The view less the scroll bar: where the rows are drawn.
    QRect textArea() const;
    /// Shows the bar filled with the selected text (when asked and there is one) or the find
    /// string, searches it and gives the bar's field the focus.
    void showFindBar(bool useSelection);
    void hideFindBar();
    /// A term typed into the bar: stored, made the find string and searched; an empty one
    /// clears the search and the selection.
    void searchFromFindBar(const std::string& term);
    /// The bar's term (the find string while the bar is hidden) with the bar's options.
    void findFromBar(bool forward);
    void useSelectionForFind();
    const SearchOptions& findBarOptions() const { return findBarOptions_; }
    const std::string& findBarTerm() const { return findBarTerm_; }

    // --- Clipboard ---
    /// The selected text to the clipboard as plain text.
    void copySelection();
    /// The clipboard's plain text as a paste (bracketed when the program asks).
    void paste();
    void selectAll();

    // --- Debug overlay ---
    void setDebugOverlayShown(bool shown);
    TerminalDebugView* debugView() { return debug_.get(); }

    // --- Emulator callbacks (the view's answers; overridable) ---
    virtual void cursorStyleChanged(CursorStyle style);
    virtual void titleChanged(const std::string& title);
    virtual std::optional<Bytes> handleWindowOperation(const WindowManipulationCommand& command);
    virtual void sizeChanged();
    virtual void scrolled();
    virtual void paletteChanged(std::optional<int> index);
    virtual void defaultForegroundChanged(const Color& color);
    virtual void defaultBackgroundChanged(const Color& color);
    virtual void synchronizedOutputChanged(bool active);
    virtual void requestRedraw();
    virtual void didLineFeed();
    virtual void currentDirectoryChanged();
    virtual void copyToClipboard(const Bytes& content);
    virtual std::optional<Bytes> readClipboard();
    virtual void osc1337Content(ByteSpan content);
    virtual void makeImageFromPixels(Bytes pixels, int width, int height);
    virtual void makeImageFromData(const Bytes& data, ImageSizeRequest width,
                                   ImageSizeRequest height, bool preserveAspectRatio);
    virtual void showCursor();
    virtual void hideCursor();
    virtual void mouseTrackingChanged();

    /// Effective look of the visual bell (a child that flashes over the view).
    bool visualBellShowing() const;

    // --- CPU drawing ---
    /// Draws the lines from `top` (absolute) that meet `dirty` (view coordinates).
    void drawWithPainter(QPainter& painter, BufferRow top, const QRect& dirty);
    QColor effectiveCaretColor() const;
    QColor effectiveCaretTextColor() const;
    /// Block elements antialiased instead of snapped to whole pixels (off by default).
    bool antiAliasCustomBlockGlyphs = false;
    PainterText& painterText();
    /// The pass keeps images of the rows it drew and blits a row shown again unchanged (on by
    /// default; off to compare against drawing every row).
    void setPainterRowImages(bool on);
    std::size_t painterRowImageCount() const;

Q_SIGNALS:
    /// Every time the GPU status is set, also to an equal value.
    void glRendererStatusChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    /// The CPU drawing of the rows: `drawWithPainter` from the first line shown.
    virtual void drawRows(QPainter& painter, const QRect& dirty);

private:
    /// Asks the GPU path for a frame after a change of what its cursor shows (focus, key window).
    void redrawGlCursor();
    friend class TerminalViewHost;
    friend class TerminalViewPointer;
    friend class CaretView;
    friend class TerminalViewGlHost;
    friend class GlHosting;

    // TextLayoutHost
    std::optional<ViewSelection> activeSelection() const override;
    std::optional<std::vector<LinkMatch::RowRange>> linkHighlightRange() const override;
    bool commandActive() const override;
    bool customBlockGlyphs() const override { return true; }
    BidiHostPolicy bidiHostPolicy() const override { return bidiHostPolicy_; }
    const InlineImageSource* inlineImages() const override { return inlineImages_.get(); }
    QSizeF frameSize() const override { return QSizeF(size()); }
    /// The width the bar takes: 0 while hidden.
    double scrollerWidth() const override;
    void updateCaretCell(const CellSize& cell) override;
    void setNeedsDisplay() override { QWidget::update(); }
    void setLayerBackground(const QColor& color) override;
    void markRowsDirty(int firstViewRow, int lastViewRow, BufferRow first, BufferRow last) override;

    /// One row of the CPU pass drawn at `rowTop`; returns how far up and down it drew.
    InkSpan drawPainterRow(QPainter& painter, PainterPass& pass, BufferRow line, double rowTop);
    /// A stored kitty image decoded for drawing, at most once per pass through `cache`.
    QImage kittyImage(std::uint32_t imageId,
                      std::unordered_map<std::uint32_t, QImage>& cache) const;
    void setupScroller();
    void setupTerminal(QSize usable);
    void setupProgressBar();
    void layoutChildren();
    void displayPass();
    /// The last pass's frame was painted and composed after the pass returned: the pass ends
    /// now, and output waiting for the next pass is scheduled from here.
    void displayPassReachedScreen();
    void prepareForFeed();
    /// The emulator moved the view origin: `scrolled` now, or once when the fed bytes are done.
    void viewOriginScrolled();
    void reportScrollAfterFeed();
    void markAllRowsDirty();
    void scrollbackChanged();
    void mergeGlDirtyRange(BufferRow first, BufferRow last);
    std::vector<BufferRow> blinkingRows() const;
    void markAbsoluteRowDirty(BufferRow line);
    bool applicationActive() const;
    void restartProgressReportTimer();
    void flashVisualBell();
    void colorsChanged();
    bool performFind(const std::string& term, const SearchOptions& options, bool scroll,
                     bool forward);

    std::weak_ptr<TerminalViewDelegate> terminalDelegate_;
    std::shared_ptr<TerminalHostDelegate> emulatorDelegate_;
    TerminalOptions startupOptions_;
    KittyMediaPolicy mediaPolicy_;
    std::shared_ptr<ViewTiming> timing_;
    std::shared_ptr<FontService> fonts_;
    std::unique_ptr<TerminalTextLayout> layout_;
    /// Sixel and kitty images of the terminal; the drawing reads placeholders through it.
    std::shared_ptr<TerminalInlineImages> inlineImages_;
    PlacedPictures placedPictures_{maximumPlacedImageBytes};
    std::unique_ptr<Terminal> terminal_;
    std::shared_ptr<SelectionService> selection_;
    std::unique_ptr<SearchService> search_;
    std::shared_ptr<FindPasteboard> findPasteboard_;
    TerminalFindBarView* findBar_ = nullptr; // child once made
    std::string findBarTerm_;
    SearchOptions findBarOptions_;
    QFont font_;

    QScrollBar* scroller_ = nullptr;                     // child
    TerminalProgressBarView* progressBarView_ = nullptr; // child
    CaretView* caretView_ = nullptr;                     // child
    QWidget* bellFlash_ = nullptr;                       // child once flashed
    std::unique_ptr<TerminalDebugView> debug_;           // child while shown
    std::unique_ptr<TerminalKeyboardInput> keyboard_;

    bool pendingDisplay_ = false;
    // Uptime of the scheduled pass's deadline, and of the last pass's (its deadline, or when it
    // ran unscheduled): output that keeps coming is shown on that pass's 60 Hz grid.
    std::uint64_t scheduledDisplayNs_ = 0;
    std::uint64_t lastDisplayNs_ = 0;
    /// When the last display pass returned (its drawing included), or when its frame reached the
    /// screen where Qt drew it after the pass.
    std::uint64_t lastDisplayEndNs_ = 0;
    int feedDepth_ = 0;
    bool scrolledDuringFeed_ = false;
    std::unique_ptr<ViewTimer> displayTimer_;
    mutable std::mutex userInputLock_;
    std::uint64_t lastUserInputUptimeNs_ = 0;
    std::optional<std::pair<BufferRow, BufferRow>> glDirtyRange_;
    struct RenderedCursor {
        int x = 0;
        BufferRow y{0};
        bool hidden = false;
        friend bool operator==(const RenderedCursor&, const RenderedCursor&) = default;
    };
    std::optional<RenderedCursor> lastRenderedCursor_;
    QRect lastInvalidated_;

    bool textBlinkVisible_ = true;
    std::unique_ptr<ViewTimer> textBlinkTimer_;
    bool textBlinkObserversInstalled_ = false;
    bool reduceMotion_ = false;
    std::optional<bool> applicationActiveOverride_;
    QMetaObject::Connection applicationStateConnection_;

    QColor nativeFg_;
    QColor nativeBg_;
    bool settingFg_ = false;
    bool settingBg_ = false;
    QColor selectedBg_ = QColor(0, 166, 178);
    QColor selectedFg_ = Qt::black;
    bool cursorColorIsDefault_ = true;
    bool cursorTextColorIsDefault_ = true;
    bool hasFocus_ = false;
    LinkHighlightMode linkHighlightMode_ = LinkHighlightMode::hoverWithModifier;
    BidiHostPolicy bidiHostPolicy_ = BidiHostPolicy::respectTerminal;
    bool userScrolling_ = false;
    double scrollSensitivity_ = 1.0;
    struct ScrollerState {
        bool enabled = false;
        int maximum = 0;
        int page = 1;
        int value = 0;
        friend bool operator==(const ScrollerState&, const ScrollerState&) = default;
    };
    ScrollerState scrollerState_;

    std::optional<Bytes> wheelOutput_;
    std::unique_ptr<ViewTimer> progressReportTimer_;
    std::optional<std::uint8_t> lastProgressValue_;
    std::unique_ptr<ViewTimer> bellTimer_;
    std::unique_ptr<PainterText> painterText_;
    std::unique_ptr<PainterRowCache> rowCache_;
    std::unique_ptr<TerminalViewPointer> pointer_;
    std::unique_ptr<TerminalEditActions> editActions_;
    std::unique_ptr<GlHosting> glHosting_;
};

} // namespace brisel
