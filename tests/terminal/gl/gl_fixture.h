/*
 * Provides the shared set-up for tests that draw a terminal with OpenGL and no window. The host
 * owns the emulator, its inline images and the layout, and answers the renderer's and the layout's
 * questions from public fields that a test assigns directly. A test feeds escape sequences,
 * adjusts those fields, then asks GlScreen for draw data. The context can fail to come up, so
 * valid() has to be checked before the device or renderer is used.
 */
#pragma once

// A real OpenGL 3.3 core context on an offscreen surface (Mesa's llvmpipe under the test
// X server), a real emulator with its inline images fed real sequences, the text layout on the
// pinned test fonts, and a plain host standing in for the view's fields the renderer reads.

#include <QGuiApplication>
#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <terminal/emulator/terminal.h>
#include <terminal/images/kitty_placement_image.h>
#include <terminal/images/terminal_inline_images.h>
#include <terminal/render/gl/gl_device.h>
#include <terminal/render/gl/gl_renderer_host.h>
#include <terminal/render/gl/gl_terminal_renderer.h>
#include <terminal/text/terminal_text_layout.h>

namespace brisel::testing {

// Keeps an application that already exists, so each fixture can call it; offscreen surfaces and
// fonts need one.
void ensureGuiApplication();

/// The context stays current for the fixture's life.
class GlContext {
public:
    explicit GlContext(GlDeviceOptions options = {});
    ~GlContext();
    bool valid() const { return device_ != nullptr; }
    // Null when set-up failed. The pointer is shared, so the renderer is built on the same device
    // the test uses.
    const std::shared_ptr<GlDevice>& device() const { return device_; }
    QOpenGLContext& context() { return *context_; }
    // Needed after a test calls doneCurrent(), before it makes further GL calls or drains the
    // deletion queue.
    void makeCurrent();

private:
    // Members are destroyed in reverse order: the device pointer goes first, then the context,
    // then the surface the context was made current on.
    std::unique_ptr<QOffscreenSurface> surface_;
    std::unique_ptr<QOpenGLContext> context_;
    std::shared_ptr<GlDevice> device_;
};

/// A line image with its picture, as the view keeps them.
class PictureImage : public KittyPlacementImage {
public:
    // The pixel size is passed separately and is not checked against the picture's own dimensions.
    PictureImage(QImage picture, int pixelWidth, int pixelHeight, int col,
                 KittyLineImageProperties kitty = {})
        : KittyPlacementImage(pixelWidth, pixelHeight, col, kitty), picture_(std::move(picture)) {}
    const QImage& picture() const { return picture_; }

private:
    QImage picture_;
};

// Discards replies, directory changes and images handed over as pixels, so fed sequences have no
// effect through the delegate.
class QuietDelegate : public TerminalDelegate {
public:
    void sendReply(Terminal&, ByteSpan) override {}
    void currentDirectoryChanged(Terminal&) override {}
    void makeImageFromPixels(Terminal&, Bytes, int, int) override {}
};

// Serves two interfaces from one set of fields. The renderer's boundsSize() and the layout's
// frameSize() both return bounds, and both scale getters return windowScale, so one assignment
// keeps the two sides in agreement.
class GlScreenHost : public GlRendererHost, public TextLayoutHost {
public:
    GlScreenHost(int cols, int rows, int fontPixels);

    Terminal& emulator() { return *terminal_; }
    TerminalInlineImages& images() { return *images_; }
    FontService& fonts() { return fonts_; }
    // Returns the host so that calls can be chained.
    GlScreenHost& feed(std::string_view bytes);

    // The view's fields, plain.
    QSizeF bounds;
    double windowScale = 1;
    GlBufferingMode bufferingMode = GlBufferingMode::perRowPersistent;
    std::optional<double> scaleOverride;
    // Set by the test and consumed by the next takeGlDirtyRange(); assign it again before each
    // build that should see a range.
    std::optional<std::pair<BufferRow, BufferRow>> dirtyRange;
    BidiHostPolicy policy = BidiHostPolicy::respectTerminal;
    bool customGlyphs = true;
    bool antiAliasBlocks = false;
    bool blinkVisible = true;
    bool focused = true;
    bool tracksFocus = true;
    QColor foreground = QColor(Qt::lightGray);
    QColor background = QColor(Qt::black);
    QColor caret = QColor(Qt::green);
    QColor caretText = QColor(Qt::black);
    std::optional<ViewSelection> selection;
    // Counts setNeedsDisplay() calls only; the layout's scheduleDisplay() does nothing and is not
    // included.
    int redraws = 0;

    // GlRendererHost
    ScreenReader screen() const override { return terminal_->screen(); }
    TerminalTextLayout& textLayout() override { return *layout_; }
    QSizeF boundsSize() const override { return bounds; }
    double windowBackingScale() const override { return windowScale; }
    QColor effectiveForegroundColor() const override { return foreground; }
    QColor effectiveBackgroundColor() const override { return background; }
    QColor effectiveCaretColor() const override { return caret; }
    QColor effectiveCaretTextColor() const override { return caretText; }
    GlBufferingMode glBufferingMode() const override { return bufferingMode; }
    std::optional<double> glScaleFactorOverride() const override { return scaleOverride; }
    // Hands the range over once. If a test sets rows 2 to 5, the first call returns that pair and
    // the second returns nullopt.
    std::optional<std::pair<BufferRow, BufferRow>> takeGlDirtyRange() override {
        return std::exchange(dirtyRange, std::nullopt);
    }
    BidiHostPolicy bidiHostPolicy() const override { return policy; }
    bool customBlockGlyphs() const override { return customGlyphs; }
    bool antiAliasCustomBlockGlyphs() const override { return antiAliasBlocks; }
    bool textBlinkVisible() const override { return blinkVisible; }
    bool hasFocus() const override { return focused; }
    bool caretTracksFocus() const override { return tracksFocus; }
    void setNeedsDisplay() override { ++redraws; }
    const InlineImageSource* inlineImages() const override { return images_.get(); }
    // Finds a picture only for images the test created as PictureImage; another image type, or a
    // PictureImage's plain base, gives null.
    const QImage* linePicture(const TerminalImage& image) const override {
        const auto* p = dynamic_cast<const PictureImage*>(&image);
        return p != nullptr ? &p->picture() : nullptr;
    }

    // TextLayoutHost
    std::optional<ViewSelection> activeSelection() const override { return selection; }
    LinkHighlightMode linkHighlightMode() const override {
        return LinkHighlightMode::hoverWithModifier;
    }
    std::optional<std::vector<LinkMatch::RowRange>> linkHighlightRange() const override {
        return std::nullopt;
    }
    bool commandActive() const override { return false; }
    QColor selectedTextBackgroundColor() const override { return QColor(0, 166, 178); }
    QColor selectedTextForegroundColor() const override { return Qt::black; }
    double backingScale() const override { return windowScale; }
    QSizeF frameSize() const override { return bounds; }
    // The constructor makes bounds exactly as wide as the columns, so no width is set aside for a
    // scroller.
    double scrollerWidth() const override { return 0; }
    // Layout requests end here, so a font or frame change does not resize the emulator through the
    // host.
    void resizeTerminal(int, int) override {}
    void updateCaretCell(const CellSize&) override {}
    void markRowsDirty(int, int, BufferRow, BufferRow) override {}
    void scheduleDisplay() override {}
    void setLayerBackground(const QColor&) override {}

private:
    std::shared_ptr<QuietDelegate> delegate_ = std::make_shared<QuietDelegate>();
    // One object serves as the emulator's image hooks and as the source returned by
    // inlineImages(), so the renderer sees what fed sequences put there.
    std::shared_ptr<TerminalInlineImages> images_ = std::make_shared<TerminalInlineImages>();
    std::unique_ptr<Terminal> terminal_;
    FontService fonts_;
    // Declared after fonts_ and terminal_ so that it is destroyed before them; it is built on the
    // font service and on this host.
    std::unique_ptr<TerminalTextLayout> layout_;
};

/// A context, a host and a renderer over them.
struct GlScreen {
    explicit GlScreen(int cols = 20, int rows = 4, int fontPixels = 13,
                      GlDeviceOptions options = {});
    // Declared first, so it is destroyed last. GL handles released along with the renderer are
    // then either deleted at once or queued for the drain in the GlContext destructor.
    GlContext gl;
    std::shared_ptr<GlScreenHost> host;
    // Stays null when gl is not valid; build() and row() dereference it without a check.
    std::unique_ptr<GlTerminalRenderer> renderer;
    DrawData build(double scale = 1) { return renderer->buildFrameDrawData(scale); }
    /// One row's draw data as a frame build in the aggregated mode makes it.
    RowDrawData row(int screenRow, double scale = 1);
};

/// The kitty APC "G" command with these keys and base64 payload.
std::string kittyCommand(std::string_view keys, std::string_view payload = {});
// Turns the bytes 1, 2, 3 into "AQID", ready to pass as the payload of kittyCommand().
std::string base64(const std::vector<std::uint8_t>& bytes);

/// Texels of a texture read back (R, G, B, A), rows bottom first.
std::vector<std::uint8_t> readRgba(GlDevice& device, const GlTexture& texture);

} // namespace brisel::testing
