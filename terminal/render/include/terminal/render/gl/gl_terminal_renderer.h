#pragma once

// The GPU renderer's frame data: everything a frame needs before encoding. It owns the two
// glyph atlases, the texture and shaper caches and the row cache, and turns what the view
// shows into `DrawData`: per-row GPU buffers kept across frames (or one aggregated list set
// per frame) plus the cursor overlay. Rows are reused while their line object, its content
// generation and their bidirectional paragraph revision stay the same, also when a scroll
// moved the line by whole pixels (the lists are then drawn moved); a signature of what moves
// every row at once (scale, sizes, font, screen, kitty store, bidi policy) drops the whole
// cache.
//
// Thread: the GUI thread with the device's context current.

#include <QObject>
#include <QSize>
#include <QTimer>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <terminal/render/gl/buffer_pool.h>
#include <terminal/render/gl/cursor_overlay.h>
#include <terminal/render/gl/gl_device.h>
#include <terminal/render/gl/gl_frame_coordinator.h>
#include <terminal/render/gl/gl_pipelines.h>
#include <terminal/render/gl/gl_records.h>
#include <terminal/render/gl/gl_renderer_host.h>
#include <terminal/render/gl/gl_renderer_status.h>
#include <terminal/render/gl/retained_frame.h>
#include <terminal/render/gl/row_draw_data.h>
#include <terminal/render/gl/shaper_cache.h>
#include <terminal/render/gl/texture_caches.h>

namespace brisel {

struct ImageDrawBuffer {
    SharedGlTexture texture;
    SharedGlBuffer buffer;
    std::int64_t vertexCount = 0;
};

/// A row's lists in GPU buffers of exact length; an empty list has no buffer and count 0.
struct RowDrawBuffers {
    SharedGlBuffer backgroundBuffer;
    std::int64_t backgroundCount = 0;
    SharedGlBuffer powerlineJoinBuffer;
    std::int64_t powerlineJoinCount = 0;
    SharedGlBuffer glyphGrayBuffer;
    std::int64_t glyphGrayCount = 0;
    SharedGlBuffer glyphColorBuffer;
    std::int64_t glyphColorCount = 0;
    SharedGlBuffer decorationBuffer;
    std::int64_t decorationCount = 0;
    std::vector<ImageDrawBuffer> underImageBuffers;
    std::vector<ImageDrawBuffer> placeholderImageBuffers;
    std::vector<ImageDrawBuffer> overImageBuffers;
    std::vector<ImageDrawBuffer> otherImageBuffers;
    /// Pixels the row is drawn above where it was built (a row kept across a scroll).
    float rowOffset = 0;
    /// Where its lists reach as built; none when they draw nothing.
    std::optional<VerticalExtent> extent;
};

struct DrawData {
    /// One per visible row, top first; empty in the aggregated mode.
    std::vector<RowDrawBuffers> rows;
    /// Present when the rows were built in the aggregated mode.
    std::optional<FrameDrawData> frame;
    std::vector<ColorVertex> cursorColorVertices;
    std::vector<GlyphVertex> cursorGlyphVerticesGray;
    std::vector<GlyphVertex> cursorGlyphVerticesColor;
};

struct CacheSignature {
    double scale = 0;
    double cellWidth = 0;
    double cellHeight = 0;
    double viewWidth = 0;
    double viewHeight = 0;
    std::int64_t rows = 0;
    std::int64_t cols = 0;
    std::string fontName;
    double fontSize = 0;
    bool isAltBuffer = false;
    KittyCacheStamp kittyStamp;
    BidiHostPolicy bidiHostPolicy = BidiHostPolicy::respectTerminal;
    /// Doubles compare numerically: a NaN field never matches.
    friend bool operator==(const CacheSignature&, const CacheSignature&) = default;
};

struct RowCacheEntry {
    std::shared_ptr<const BufferLine> lineRef;
    std::uint64_t generation = 0;
    std::int64_t bidiParagraphRevision = 0;
    /// The view row (0 at the top) the lists were built for; a scroll moves the line, and
    /// the lists are drawn moved by whole rows.
    std::int64_t viewRow = 0;
    /// Shared, so that reusing an entry copies no lists.
    std::shared_ptr<const RowDrawData> data;
    std::optional<RowDrawBuffers> buffers;
};

/// First and last line list rows to draw, or none.
std::optional<std::pair<BufferRow, BufferRow>> visibleRowRange(const ScreenReader& screen);

/// Where one frame is drawn: the framebuffer Qt gives the widget, sized to its pixels.
struct GlDrawTarget {
    /// False when the widget has no valid context.
    bool contextValid = true;
    unsigned framebuffer = 0;
    /// The framebuffer's size in device pixels.
    QSize pixelSize;
    /// The framebuffer keeps what was drawn into it until the next frame (a widget with
    /// partial updates, a framebuffer object).
    bool keepsContents = false;
};

/// What the renderer's frames call back into; all optional.
struct GlRendererCallbacks {
    /// May frames be presented now (window shown and exposed, view visible, not empty)?
    std::function<bool()> canPresentFrames;
    /// Marks the drawing widget for a new frame.
    std::function<void()> requestDisplay;
    std::function<void(const GlRendererRecoveryReport&)> requestRecovery;
    /// The frame slot became free (retired renderers are dropped then).
    std::function<void()> becameIdle;
    /// Makes the widget's context current outside its paint (fence polling); false when it
    /// cannot.
    std::function<bool()> makeCurrent;
};

/// The state and error text of a frame's GL work as a recovery test scripts them.
using ScriptedCommandBuffer =
    std::function<std::pair<GlTrackedCommandBufferStatus, std::optional<std::string>>()>;

struct GlRendererOptions {
    GlShaderOptions shaders;
    std::shared_ptr<GlRecoveryClock> clock;
    std::shared_ptr<GlRecoveryScheduler> scheduler;
    /// Replaces the fence reading of every frame (a context loss cannot be provoked on the
    /// software rasterizer).
    ScriptedCommandBuffer scriptedCommandBuffer;
    /// Interval of the fence poll while a frame is in flight.
    int fencePollMilliseconds = 2;
};

class GlTerminalRenderer {
public:
    static constexpr int maxRebuildPasses = 5;
    static constexpr int cursorBlinkMilliseconds = 700;

    /// The drawing renderer: atlases, pipelines, sampler and buffer pool. Throws GlError.
    static std::unique_ptr<GlTerminalRenderer> create(std::shared_ptr<GlDevice> device,
                                                      std::weak_ptr<GlRendererHost> host,
                                                      GlRendererOptions options = {},
                                                      GlRendererCallbacks callbacks = {},
                                                      AtlasLog log = defaultAtlasLog());
    ~GlTerminalRenderer();
    GlTerminalRenderer(const GlTerminalRenderer&) = delete;
    GlTerminalRenderer& operator=(const GlTerminalRenderer&) = delete;

    /// One frame into `target`; the context is current. Needs `create`. False when the frame
    /// was refused or abandoned.
    bool draw(const GlDrawTarget& target);
    /// The frame's lists, rebuilt while an atlas changes under the build (at most five more
    /// passes, the last with frozen atlases).
    DrawData buildDrawData(double scale);
    /// Starts or stops the 0.7 s blink timer.
    void updateCursorBlink(bool shouldBlink);
    bool cursorBlinkTimerRunning() const { return blinkTimer_ && blinkTimer_->isActive(); }
    /// Reads the fences of frames in flight and completes those that signalled; the context
    /// is current.
    void pollFrames();
    /// Releases every GL object while the context is current (the widget's context is going).
    void releaseGlObjects();
    GlFrameCoordinator& frameCoordinator();
    /// Where the coordinator's recovery requests go (queued to the GUI thread).
    void setRecoveryHandler(std::function<void(const GlRendererRecoveryReport&)> handler) {
        callbacks_.requestRecovery = std::move(handler);
    }
    BufferPool& bufferPool() { return *pool_; }
    GlPipelines* pipelines() { return pipelines_.get(); }
    /// The scale the last frame was drawn at.
    double lastScale() const { return lastScale_; }
    int rebuildPassesLastFrame() const { return rebuildPasses_; }
    bool frameInFlight() const { return inFlight_.has_value(); }
    /// True when the last frame re-showed the retained picture of the one before instead of
    /// drawing its layers again.
    bool lastFrameReused() const { return lastFrameReused_; }
    /// Pixel rows the last frame drew: the drawable's height when it drew whole, the bands
    /// it drew over the kept picture otherwise (0 when it re-showed it).
    int lastFrameDrawnHeight() const { return lastFrameDrawnHeight_; }

    /// Creates the two atlases (1024 texels, limits from `GlyphAtlas::maxAtlasSize`); none when
    /// either texture cannot be made.
    static std::unique_ptr<GlTerminalRenderer> make(std::shared_ptr<GlDevice> device,
                                                    std::weak_ptr<GlRendererHost> host,
                                                    AtlasLog log = defaultAtlasLog());

    /// One frame's draw data at `scale` (at least 1) device pixels per point.
    DrawData buildFrameDrawData(double scale);
    /// One line list row's lists with the frame's geometry, outside the row cache.
    RowDrawData buildRowDrawData(BufferRow row, double scale);
    /// The cursor overlay alone (the frame build ends with it).
    CursorOverlay buildCursorOverlay(const CursorFrameInputs& frame);

    /// The blink timer's action: flips the phase and redraws the view.
    void cursorBlinkTick();
    bool cursorBlinkOn() const { return cursorBlinkOn_; }
    void setCursorBlinkOn(bool on) { cursorBlinkOn_ = on; }

    TextureCaches& caches() { return caches_; }
    ShaperCache& shaperCache() { return shaper_; }
    GlDevice& device() { return *device_; }
    /// Keyed by the row's scroll-invariant row (its line list row plus the lines dropped off
    /// a full list), which a scroll leaves alone.
    const std::map<ScrollInvariantRow, RowCacheEntry>& rowCache() const { return rowCache_; }
    void clearRowCache() { rowCache_.clear(); }
    /// Rows built (not reused) by the last frame build.
    int rowsBuiltLastFrame() const { return rowsBuilt_; }
    /// Rows whose buffers the last frame build made (built rows, and rows whose buffers could
    /// not be made before).
    int rowsUploadedLastFrame() const { return rowsUploaded_; }
    const std::optional<CacheSignature>& cacheSignature() const { return cacheSignature_; }

private:
    GlTerminalRenderer(std::shared_ptr<GlDevice> device, std::weak_ptr<GlRendererHost> host,
                       TextureCaches::Atlases atlases, FT_Library library, AtlasLog log);
    struct InFlightFrame {
        GlFrameCoordinator::Token token;
        void* fence = nullptr;
        std::vector<SharedGlBuffer> buffers;
        bool outOfMemory = false;
    };
    double frameScale(const GlRendererHost& view) const;
    bool shouldBlink(const GlRendererHost& view) const;
    void encode(const DrawData& data);
    void encodeCursor(const DrawData& data);
    /// The frame's bands drawn over the kept picture, moved first by the plan's shift.
    void encodeOverRetained(const DrawData& data, const RetainedFrameKey& key,
                            const RetainedFramePlan& plan, unsigned framebuffer, QSize drawable);
    /// Moves the picture in `framebuffer` up by `shift` pixels (down when negative).
    void shiftPicture(unsigned framebuffer, QSize drawable, int shift);
    void encodeRows(const std::vector<RowDrawBuffers>& rows);
    void encodeFrameDrawData(const FrameDrawData& frame);
    void encodeImageDraws(const std::vector<ImageDraw>& draws);
    std::pair<GlTrackedCommandBufferStatus, std::optional<std::string>>
    readFrame(const InFlightFrame& frame);
    void queue(std::function<void()> action);
    std::optional<RowFrameInputs> frameInputs(GlRendererHost& view, const ScreenReader& screen,
                                              double scale) const;
    /// The buffers of a row's lists; `complete` is false when a buffer could not be made.
    RowDrawBuffers makeBuffers(const RowDrawData& data, bool& complete);
    std::vector<ImageDrawBuffer> makeImageBuffers(const std::vector<ImageDraw>& draws,
                                                  bool& complete);

    std::shared_ptr<GlDevice> device_;
    std::weak_ptr<GlRendererHost> host_;
    TextureCaches caches_;
    ShaperCache shaper_;
    std::map<ScrollInvariantRow, RowCacheEntry> rowCache_;
    std::optional<GlBufferingMode> cacheBufferingMode_;
    std::optional<CacheSignature> cacheSignature_;
    bool cursorBlinkOn_ = true;
    int rowsBuilt_ = 0;
    int rowsUploaded_ = 0;
    AtlasLog log_;
    GlRendererOptions options_;
    GlRendererCallbacks callbacks_;
    std::shared_ptr<BufferPool> pool_;
    std::unique_ptr<GlPipelines> pipelines_;
    std::shared_ptr<GlFrameCoordinator> coordinator_;
    /// Owns the timers and the queued calls: destroyed with the renderer, they are dropped.
    std::unique_ptr<QObject> context_ = std::make_unique<QObject>();
    std::unique_ptr<QTimer> blinkTimer_;
    std::unique_ptr<QTimer> fencePoll_;
    std::optional<InFlightFrame> inFlight_;
    /// Own framebuffer at the override's scale, blitted into the widget's.
    unsigned scaledFramebuffer_ = 0;
    unsigned scaledColor_ = 0;
    QSize scaledSize_;
    /// A copy of the kept picture that a scroll moves back into place (a framebuffer cannot
    /// copy onto itself where source and destination overlap).
    unsigned shiftFramebuffer_ = 0;
    unsigned shiftColor_ = 0;
    QSize shiftSize_;
    std::optional<RetainedFrameKey> retained_;
    bool lastFrameReused_ = false;
    int lastFrameDrawnHeight_ = 0;
    /// The framebuffer the programs were last warmed up in.
    std::optional<unsigned> warmedFramebuffer_;
    double lastScale_ = 1;
    int rebuildPasses_ = 0;
};

} // namespace brisel
