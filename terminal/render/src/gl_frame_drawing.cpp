// One frame of the GPU path: admission by the coordinator, the drawing scale, the blink timer,
// the draw data with its rebuild passes, the nine layers and the cursor, and the fence that
// ends the frame's GL work.
#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include <QOpenGLFunctions_3_3_Core>

#include <terminal/render/gl/gl_profile.h>
#include <terminal/render/gl/gl_terminal_renderer.h>

namespace brisel {

namespace {

// The value of GL_NO_ERROR, by which the query says that no reset has happened.
constexpr unsigned contextResetNone = 0;

using ResetStatusFunction = unsigned (*)();

// The query is not part of OpenGL 3.3 core, so it is looked up at run time under its core and
// extension names; the first one found is used.
ResetStatusFunction resetStatusFunction(QOpenGLContext& context) {
    for (const char* name : {"glGetGraphicsResetStatus", "glGetGraphicsResetStatusARB",
                             "glGetGraphicsResetStatusKHR"}) {
        if (auto f = context.getProcAddress(name)) {
            return reinterpret_cast<ResetStatusFunction>(f);
        }
    }
    return nullptr;
}

/// The context's reset status, none when it was not reset or cannot tell.
std::optional<std::string> contextResetText(QOpenGLContext& context) {
    const ResetStatusFunction f = resetStatusFunction(context);
    if (f == nullptr) {
        return std::nullopt;
    }
    // Asks about the current context, so the caller must have made this one current.
    switch (f()) {
    case contextResetNone:
        return std::nullopt;
    case GL_GUILTY_CONTEXT_RESET:
        return "The OpenGL context was reset (guilty).";
    case GL_INNOCENT_CONTEXT_RESET:
        return "The OpenGL context was reset (innocent).";
    default:
        return "The OpenGL context was reset.";
    }
}

/// The key of a frame drawn from retained row buffers; none in the aggregated mode, whose
/// lists are uploaded anew every frame.
std::optional<RetainedFrameKey> retainedFrameKey(const DrawData& data, QSize drawable, double scale,
                                                 const Rgba& clear,
                                                 std::array<unsigned, 2> atlases) {
    if (data.frame) {
        return std::nullopt;
    }
    RetainedFrameKey key;
    key.drawable = drawable;
    key.scale = scale;
    key.clear = clear;
    key.atlases = atlases;
    key.cursorColor = data.cursorColorVertices;
    key.cursorGray = data.cursorGlyphVerticesGray;
    key.cursorColorGlyphs = data.cursorGlyphVerticesColor;
    key.rows.reserve(data.rows.size());
    for (const RowDrawBuffers& row : data.rows) {
        RetainedRow& kept = key.rows.emplace_back();
        kept.rowOffset = row.rowOffset;
        if (row.extent) {
            // Stored in drawable coordinates: an extent from 0 to 20 in a row at offset 100
            // becomes 100 to 120. rowsIn can then compare it with a band directly.
            kept.extent =
                VerticalExtent{row.extent->bottom + row.rowOffset, row.extent->top + row.rowOffset};
        }
        kept.objects.reserve(5);
        // Null buffers are added too. The five slots thus keep their places, and a layer that
        // appears or vanishes changes the key.
        for (const SharedGlBuffer* b :
             {&row.backgroundBuffer, &row.powerlineJoinBuffer, &row.glyphGrayBuffer,
              &row.glyphColorBuffer, &row.decorationBuffer}) {
            kept.objects.push_back(*b);
        }
        for (const auto* list : {&row.underImageBuffers, &row.placeholderImageBuffers,
                                 &row.overImageBuffers, &row.otherImageBuffers}) {
            for (const ImageDrawBuffer& b : *list) {
                kept.objects.push_back(b.buffer);
                kept.objects.push_back(b.texture);
            }
        }
    }
    return key;
}

/// The rows of the frame whose drawing reaches into `band`.
std::vector<RowDrawBuffers> rowsIn(const DrawData& data, const RetainedFrameKey& key,
                                   PixelBand band) {
    std::vector<RowDrawBuffers> rows;
    for (std::size_t i = 0; i < data.rows.size(); ++i) {
        // The key must have been built from the same data, since rows are matched by index.
        const std::optional<VerticalExtent>& e = key.rows[i].extent;
        // Touching is not overlapping: a row from 100 to 120 is left out of a band from 120 to
        // 140. Rows without an extent draw nothing and are left out as well.
        if (e && e->bottom < static_cast<float>(band.top) &&
            e->top > static_cast<float>(band.bottom)) {
            rows.push_back(data.rows[i]);
        }
    }
    return rows;
}

} // namespace

// Reports failure by throwing, unlike GlDevice::make. The options are set after make has built the
// object, which is why the frame coordinator is created later, on first use.
std::unique_ptr<GlTerminalRenderer>
GlTerminalRenderer::create(std::shared_ptr<GlDevice> device, std::weak_ptr<GlRendererHost> host,
                           GlRendererOptions options, GlRendererCallbacks callbacks, AtlasLog log) {
    if (!device) {
        throw GlError(GlErrorKind::deviceUnavailable);
    }
    auto renderer = make(device, std::move(host), std::move(log));
    if (!renderer) {
        throw GlError(GlErrorKind::atlasUnavailable);
    }
    renderer->pipelines_ = GlPipelines::make(device, options.shaders);
    renderer->options_ = std::move(options);
    renderer->callbacks_ = std::move(callbacks);
    return renderer;
}

// The timers go first, so that no tick arrives during teardown. The coordinator is invalidated
// next, before the GL objects its probes would ask about are released.
GlTerminalRenderer::~GlTerminalRenderer() {
    blinkTimer_.reset();
    fencePoll_.reset();
    if (coordinator_) {
        coordinator_->invalidate();
    }
    releaseGlObjects();
}

void GlTerminalRenderer::releaseGlObjects() {
    // With another context current the names below could belong to foreign objects, so nothing is
    // deleted then.
    if (QOpenGLContext::currentContext() != &device_->context()) {
        return;
    }
    QOpenGLFunctions_3_3_Core& gl = device_->gl();
    if (inFlight_ && inFlight_->fence != nullptr) {
        gl.glDeleteSync(static_cast<GLsync>(inFlight_->fence));
        inFlight_->fence = nullptr;
    }
    // Lets go of the row buffers and textures the key refers to while their context is still
    // current.
    retained_.reset();
    if (shiftFramebuffer_ != 0) {
        gl.glDeleteFramebuffers(1, &shiftFramebuffer_);
        gl.glDeleteRenderbuffers(1, &shiftColor_);
        shiftFramebuffer_ = 0;
        shiftColor_ = 0;
    }
    if (scaledFramebuffer_ != 0) {
        gl.glDeleteFramebuffers(1, &scaledFramebuffer_);
        gl.glDeleteRenderbuffers(1, &scaledColor_);
        scaledFramebuffer_ = 0;
        scaledColor_ = 0;
    }
    pipelines_.reset();
    warmedFramebuffer_.reset();
    rowCache_.clear();
    // Comes last, to delete names that were parked while the context was not current along with
    // the ones released above.
    device_->drainDeletions();
}

// Runs the action later from the event loop of context_, not inside the caller. Host callbacks
// therefore cannot re-enter draw, and actions still waiting are dropped when context_ is
// destroyed.
void GlTerminalRenderer::queue(std::function<void()> action) {
    QMetaObject::invokeMethod(context_.get(), std::move(action), Qt::QueuedConnection);
}

GlFrameCoordinator& GlTerminalRenderer::frameCoordinator() {
    // Built on first use, when options_ and callbacks_ are in place. The lambdas capture this,
    // which is why the destructor invalidates the coordinator.
    if (!coordinator_) {
        GlFrameCoordinatorCallbacks c;
        c.isRetryEligible = [this] {
            // Asked again for each decision: a host that is gone or cannot present stops retries
            // and watchdogs.
            return callbacks_.canPresentFrames && !host_.expired() && callbacks_.canPresentFrames();
        };
        c.requestDraw = [this](GlFrameRefusalReason) {
            queue([this] {
                if (callbacks_.requestDisplay) {
                    callbacks_.requestDisplay();
                }
            });
        };
        c.requestRecovery = [this](const GlRendererRecoveryReport& report) {
            queue([this, report] {
                if (callbacks_.requestRecovery) {
                    callbacks_.requestRecovery(report);
                }
            });
        };
        c.becameIdle = [this] {
            queue([this] {
                if (callbacks_.becameIdle) {
                    callbacks_.becameIdle();
                }
            });
        };
        std::shared_ptr<GlRecoveryClock> clock = options_.clock;
        // The options can supply a clock and a scheduler of their own, for instance to control
        // time by hand.
        if (!clock) {
            clock = std::make_shared<SystemGlRecoveryClock>();
        }
        std::shared_ptr<GlRecoveryScheduler> scheduler = options_.scheduler;
        if (!scheduler) {
            scheduler = std::make_shared<QtGlRecoveryScheduler>();
        }
        coordinator_ =
            GlFrameCoordinator::make(std::move(clock), std::move(scheduler), std::move(c));
    }
    return *coordinator_;
}

double GlTerminalRenderer::frameScale(const GlRendererHost& view) const {
    // An override wins over the window's scale. NaN and values below 1 become 1, so 0.5 draws at 1
    // while 1.5 stays.
    double scale = view.glScaleFactorOverride().value_or(view.windowBackingScale());
    if (std::isnan(scale) || scale < 1.0) {
        scale = 1.0;
    }
    return scale;
}

bool GlTerminalRenderer::shouldBlink(const GlRendererHost& view) const {
    const CursorState cursor = view.screen().cursor();
    const CursorStyle style = cursor.style;
    const bool blinking = style == CursorStyle::blinkBlock ||
                          style == CursorStyle::blinkUnderline || style == CursorStyle::blinkBar;
    // A caret that tracks focus stands still while the view has none; one that does not track it
    // blinks regardless.
    return blinking && !cursor.hidden && (!view.caretTracksFocus() || view.hasFocus());
}

void GlTerminalRenderer::updateCursorBlink(bool shouldBlink) {
    if (shouldBlink) {
        // draw calls this for each frame. A running timer is left alone, since restarting it would
        // keep resetting the phase during steady output.
        if (blinkTimer_) {
            return;
        }
        // Blinking starts with the visible half, so the cursor does not vanish at the moment it
        // begins to blink.
        cursorBlinkOn_ = true;
        blinkTimer_ = std::make_unique<QTimer>();
        blinkTimer_->setInterval(cursorBlinkMilliseconds);
        QObject::connect(blinkTimer_.get(), &QTimer::timeout, context_.get(),
                         [this] { cursorBlinkTick(); });
        blinkTimer_->start();
        return;
    }
    if (blinkTimer_) {
        blinkTimer_.reset();
        // A steady cursor must be visible, even if the timer stopped in the dark half.
        cursorBlinkOn_ = true;
    }
}

// Builds the frame's data, and builds it again when a glyph atlas changed on the way, because rows
// built earlier would point at places in the old atlas. With maxRebuildPasses of 2, for example,
// there are at most three builds, the last with frozen atlases so that the loop ends.
DrawData GlTerminalRenderer::buildDrawData(double scale) {
    GlProfileInterval interval("Gl.BuildDrawData");
    int pass = 0;
    DrawData data;
    for (;;) {
        if (pass == maxRebuildPasses) {
            if (log_) {
                log_(AtlasLogLevel::fault, "glyph working set exceeds max atlas capacity; some "
                                           "glyphs will be skipped this frame");
            }
            // A frozen atlas cannot change under rows already built, at the price of the glyphs
            // that no longer fit.
            caches_.grayscaleAtlas().setFrozen(true);
            caches_.colorAtlas().setFrozen(true);
        }
        // Cleared before each build, so the flag tells about this pass alone.
        caches_.clearAtlasInvalidated();
        data = buildFrameDrawData(scale);
        if (!caches_.atlasInvalidatedDuringBuild() || pass == maxRebuildPasses) {
            break;
        }
        data = DrawData{};
        // Cached rows carry positions in the old atlas too, and would bring them back into the
        // next pass.
        rowCache_.clear();
        ++pass;
        if (log_) {
            char line[96];
            std::snprintf(line, sizeof line,
                          "glyph atlas changed during frame build; rebuild pass %d/%d", pass,
                          maxRebuildPasses);
            log_(AtlasLogLevel::info, line);
        }
    }
    caches_.clearAtlasInvalidated();
    // Thawed again, so that the next frame can make room for new glyphs.
    caches_.grayscaleAtlas().setFrozen(false);
    caches_.colorAtlas().setFrozen(false);
    // draw reads this: a frame that needed rebuilding is not drawn over the retained picture.
    rebuildPasses_ = pass;
    return data;
}

// Returns true once a frame's commands have been issued, or its picture reused, and a fence
// follows them. Each return of false after beginFrame must abandon the token first, or the
// coordinator would refuse further frames until recovery.
bool GlTerminalRenderer::draw(const GlDrawTarget& target) {
    GlProfileInterval drawInterval("Gl.Draw");
    // Comes before beginFrame, so that a frame the GPU has finished frees its slot and does not
    // cause a refusal.
    pollFrames();
    GlFrameCoordinator& coordinator = frameCoordinator();
    const std::optional<GlFrameCoordinator::Token> token = coordinator.beginFrame();
    if (!token) {
        return false;
    }
    const auto view = host_.lock();
    if (!view || !pipelines_) {
        coordinator.abandonFrame(*token, GlFrameRefusalReason::missingDrawable);
        return false;
    }
    // Set before the draw data is built, because that is when missing glyphs are rasterized.
    caches_.rasterizer().fontSmoothing = view->textLayout().fontSmoothing();
    const double scale = frameScale(*view);
    lastScale_ = scale;
    updateCursorBlink(shouldBlink(*view));

    QOpenGLFunctions_3_3_Core& gl = device_->gl();
    {
        GlProfileInterval interval("Gl.CurrentDrawable");
        if (!target.contextValid || target.pixelSize.isEmpty() ||
            QOpenGLContext::currentContext() != &device_->context()) {
            coordinator.abandonFrame(*token, GlFrameRefusalReason::missingDrawable);
            return false;
        }
    }
    {
        GlProfileInterval interval("Gl.RenderPass");
        gl.glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
        if (gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            coordinator.abandonFrame(*token, GlFrameRefusalReason::missingRenderPassDescriptor);
            return false;
        }
    }
    // Building may upload glyphs, so it waits until the context and the framebuffer have been
    // checked.
    DrawData data = buildDrawData(scale);

    std::optional<GlProfileInterval> encodeInterval(std::in_place, "Gl.Encode");
    // After a reset the context's objects are lost. The frame is abandoned here, while it has no
    // command buffer yet.
    if (contextResetText(device_->context())) {
        coordinator.abandonFrame(*token, GlFrameRefusalReason::missingCommandBuffer);
        return false;
    }
    // The drawable: the widget's framebuffer, or an own one at the override's scale.
    QSize drawable = target.pixelSize;
    unsigned framebuffer = target.framebuffer;
    if (view->glScaleFactorOverride()) {
        const QSizeF bounds = view->boundsSize();
        // Rounded to the nearest pixel and at least 1: bounds of 300.4 by 200 at scale 2 give 601
        // by 400.
        drawable = QSize(std::max(1, static_cast<int>(std::lround(bounds.width() * scale))),
                         std::max(1, static_cast<int>(std::lround(bounds.height() * scale))));
        if (scaledFramebuffer_ == 0 || scaledSize_ != drawable) {
            if (scaledFramebuffer_ == 0) {
                gl.glGenFramebuffers(1, &scaledFramebuffer_);
                gl.glGenRenderbuffers(1, &scaledColor_);
            }
            gl.glBindRenderbuffer(GL_RENDERBUFFER, scaledColor_);
            gl.glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, drawable.width(),
                                     drawable.height());
            gl.glBindFramebuffer(GL_FRAMEBUFFER, scaledFramebuffer_);
            gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                         scaledColor_);
            scaledSize_ = drawable;
            // New storage has undefined contents, so there is no picture left to draw over.
            retained_.reset();
        }
        framebuffer = scaledFramebuffer_;
    }
    // Old errors are dropped, so that the loop after the fence judges this frame's commands alone.
    while (gl.glGetError() != GL_NO_ERROR) {
    }
    const QColor clear = view->effectiveBackgroundColor().toRgb();
    const Rgba clearColor{static_cast<float>(clear.redF()), static_cast<float>(clear.greenF()),
                          static_cast<float>(clear.blueF()), static_cast<float>(clear.alphaF())};
    // An unchanged frame shows the picture that is still there: the own framebuffer's
    // (blitted again) or the widget's when it keeps its contents between frames.
    std::optional<RetainedFrameKey> key;
    if (framebuffer != target.framebuffer || target.keepsContents) {
        key = retainedFrameKey(
            data, drawable, scale, clearColor,
            {caches_.grayscaleAtlas().texture().name(), caches_.colorAtlas().texture().name()});
        if (key) {
            // The framebuffers and the target's size belong to the key, as a picture is worth
            // reusing just where it was drawn.
            key->framebuffer = framebuffer;
            key->target = target.framebuffer;
            key->targetSize = target.pixelSize;
        }
    }
    // Over the picture of the frame before, only what changed is drawn; a scroll moves the
    // picture first.
    std::optional<RetainedFramePlan> plan;
    if (key && retained_ && rebuildPasses_ == 0) {
        plan = planRetainedFrame(*retained_, *key);
    }
    // A plan without shift and bands means that nothing changed. No plan at all means the
    // opposite: the whole frame has to be drawn.
    const bool reuse = plan && plan->shift == 0 && plan->bands.empty();

    const GlFrameCoordinator::Token frameToken = *token;
    // From here on the frame is no longer abandoned; it ends through completeFrame, when
    // pollFrames or the watchdog sees its fence. The probes may run much later, hence the token
    // they compare.
    coordinator.attachCommandBuffer(
        frameToken,
        [this, frameToken] {
            if (options_.scriptedCommandBuffer) {
                return options_.scriptedCommandBuffer().first;
            }
            // The frame in flight is gone or another one, so this frame has been dealt with
            // already and counts as completed.
            if (!inFlight_ || inFlight_->token != frameToken) {
                return GlTrackedCommandBufferStatus::completed;
            }
            return readFrame(*inFlight_).first;
        },
        [this, frameToken]() -> std::optional<std::string> {
            if (options_.scriptedCommandBuffer) {
                return options_.scriptedCommandBuffer().second;
            }
            if (!inFlight_ || inFlight_->token != frameToken) {
                return std::nullopt;
            }
            return readFrame(*inFlight_).second;
        });
    // Starts the list of this frame's pooled buffers afresh. It is copied next to the fence below,
    // and pollFrames recycles the buffers once the GPU is done with them.
    pool_->frameBuffers().clear();
    lastFrameDrawnHeight_ = 0;
    if (!reuse) {
        gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        gl.glViewport(0, 0, drawable.width(), drawable.height());
        // Set even when the whole clear is skipped, since encodeOverRetained clears each band with
        // this colour.
        gl.glClearColor(clearColor[0], clearColor[1], clearColor[2], clearColor[3]);
        if (!plan) {
            gl.glClear(GL_COLOR_BUFFER_BIT);
        }
        if (warmedFramebuffer_ != framebuffer) {
            // Once per target, in its first frame: later frames, the first with text among
            // them, find llvmpipe's code for it compiled.
            pipelines_->warmUp(
                caches_.grayscaleAtlas().texture().name(), caches_.colorAtlas().texture().name(),
                static_cast<float>(drawable.width()), static_cast<float>(drawable.height()));
            warmedFramebuffer_ = framebuffer;
        }
        if (plan) {
            encodeOverRetained(data, *key, *plan, framebuffer, drawable);
        } else {
            pipelines_->beginEncoding(static_cast<float>(drawable.width()),
                                      static_cast<float>(drawable.height()));
            encode(data);
            pipelines_->endEncoding();
            lastFrameDrawnHeight_ = drawable.height();
        }
    }
    encodeInterval.reset();

    GlProfileInterval commitInterval("Gl.Commit");
    // The own framebuffer must be copied to the target, even for an unchanged picture if the
    // target loses its contents between frames. Linear filtering takes care of differing sizes.
    if (framebuffer != target.framebuffer && (!reuse || !target.keepsContents)) {
        gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
        gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target.framebuffer);
        gl.glBlitFramebuffer(0, 0, drawable.width(), drawable.height(), 0, 0,
                             target.pixelSize.width(), target.pixelSize.height(),
                             GL_COLOR_BUFFER_BIT, GL_LINEAR);
    }
    // The caller gets its framebuffer bound again, whichever one was drawn to.
    gl.glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    lastFrameReused_ = reuse;
    // On reuse the old key still describes the picture. Otherwise the new one replaces it, and an
    // empty key means that the next frame is drawn whole.
    if (!reuse) {
        retained_ = std::move(key);
    }
    InFlightFrame frame;
    frame.token = frameToken;
    // Placed after the blit, so that its signal covers all of the frame's commands.
    frame.fence = gl.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    frame.buffers = pool_->frameBuffers();
    for (GLenum e = gl.glGetError(); e != GL_NO_ERROR; e = gl.glGetError()) {
        frame.outOfMemory = frame.outOfMemory || e == GL_OUT_OF_MEMORY;
        // A picture drawn with errors is not shown again.
        retained_.reset();
    }
    // The fence is polled with a zero timeout and no flush flag. Without this flush it might stay
    // in the command queue and not signal.
    gl.glFlush();
    inFlight_ = std::move(frame);
    if (!fencePoll_) {
        fencePoll_ = std::make_unique<QTimer>();
        fencePoll_->setInterval(options_.fencePollMilliseconds);
        QObject::connect(fencePoll_.get(), &QTimer::timeout, context_.get(), [this] {
            // Without a current context the fence cannot be read. The timer keeps running and
            // tries again at its next tick.
            if (callbacks_.makeCurrent && !callbacks_.makeCurrent()) {
                return;
            }
            pollFrames();
        });
    }
    // pollFrames stops the timer when a frame ends, so it is started anew for each one.
    fencePoll_->start();
    return true;
}

// Tells how far the frame has come without waiting for the GPU. It may make the context current
// through the callback, and leaves it current.
std::pair<GlTrackedCommandBufferStatus, std::optional<std::string>>
GlTerminalRenderer::readFrame(const InFlightFrame& frame) {
    if (QOpenGLContext::currentContext() != &device_->context() &&
        (!callbacks_.makeCurrent || !callbacks_.makeCurrent())) {
        // No context means no answer, so the frame counts as still running, not as failed.
        return {GlTrackedCommandBufferStatus::committed, std::nullopt};
    }
    QOpenGLFunctions_3_3_Core& gl = device_->gl();
    if (auto reset = contextResetText(device_->context())) {
        return {GlTrackedCommandBufferStatus::error, std::move(reset)};
    }
    if (frame.outOfMemory) {
        return {GlTrackedCommandBufferStatus::error, "OpenGL ran out of memory."};
    }
    if (frame.fence == nullptr) {
        return {GlTrackedCommandBufferStatus::error, "OpenGL gave no fence for the frame."};
    }
    // With a timeout of 0 this just looks: an unsignalled fence gives GL_TIMEOUT_EXPIRED at once.
    switch (gl.glClientWaitSync(static_cast<GLsync>(frame.fence), 0, 0)) {
    case GL_ALREADY_SIGNALED:
    case GL_CONDITION_SATISFIED:
        return {GlTrackedCommandBufferStatus::completed, std::nullopt};
    case GL_TIMEOUT_EXPIRED:
        return {GlTrackedCommandBufferStatus::committed, std::nullopt};
    default:
        return {GlTrackedCommandBufferStatus::error, "Waiting for the frame's fence failed."};
    }
}

void GlTerminalRenderer::pollFrames() {
    if (!inFlight_) {
        return;
    }
    // A scripted status takes the place of the real fence, which then is not asked at all.
    const auto [status, error] =
        options_.scriptedCommandBuffer ? options_.scriptedCommandBuffer() : readFrame(*inFlight_);
    if (status != GlTrackedCommandBufferStatus::completed &&
        status != GlTrackedCommandBufferStatus::error) {
        return;
    }
    // Taken out before completeFrame, so that whatever the coordinator triggers finds no frame in
    // flight.
    InFlightFrame frame = std::move(*inFlight_);
    inFlight_.reset();
    if (fencePoll_) {
        fencePoll_->stop();
    }
    if (frame.fence != nullptr && QOpenGLContext::currentContext() == &device_->context()) {
        device_->gl().glDeleteSync(static_cast<GLsync>(frame.fence));
    }
    if (!frame.buffers.empty()) {
        // The GPU no longer reads these buffers, so the pool may hand them out and overwrite them.
        pool_->recycle(frame.buffers);
    }
    // Last, because it may announce that the renderer is idle, and by then the fence and buffers
    // must be settled.
    frameCoordinator().completeFrame(frame.token, status, error);
}

// The data has one of two forms: lists for the whole frame or buffers per row. Either way the
// cursor is drawn last, on top of everything.
void GlTerminalRenderer::encode(const DrawData& data) {
    if (data.frame) {
        encodeFrameDrawData(*data.frame);
    } else {
        encodeRows(data.rows);
    }
    encodeCursor(data);
}

// Draws the cursor's shape first and then the glyph under it, grey or coloured, so that the
// character stays readable. A list for which the pool gives no buffer is skipped.
void GlTerminalRenderer::encodeCursor(const DrawData& data) {
    GlPipelines& p = *pipelines_;
    if (auto buffer = pool_->upload(data.cursorColorVertices)) {
        p.use(p.color());
        p.draw(*buffer, static_cast<std::int64_t>(data.cursorColorVertices.size()));
    }
    if (auto buffer = pool_->upload(data.cursorGlyphVerticesGray)) {
        p.use(p.textGray());
        p.bindTexture(caches_.grayscaleAtlas().texture().name());
        p.draw(*buffer, static_cast<std::int64_t>(data.cursorGlyphVerticesGray.size()));
    }
    if (auto buffer = pool_->upload(data.cursorGlyphVerticesColor)) {
        p.use(p.text());
        p.bindTexture(caches_.colorAtlas().texture().name());
        p.draw(*buffer, static_cast<std::int64_t>(data.cursorGlyphVerticesColor.size()));
    }
}

void GlTerminalRenderer::encodeOverRetained(const DrawData& data, const RetainedFrameKey& key,
                                            const RetainedFramePlan& plan, unsigned framebuffer,
                                            QSize drawable) {
    if (plan.shift != 0) {
        // The picture moves first, because the bands are places in the moved picture, among them
        // the strip the scroll has exposed.
        shiftPicture(framebuffer, drawable, plan.shift);
    }
    QOpenGLFunctions_3_3_Core& gl = device_->gl();
    pipelines_->beginEncoding(static_cast<float>(drawable.width()),
                              static_cast<float>(drawable.height()));
    gl.glEnable(GL_SCISSOR_TEST);
    for (const PixelBand& band : plan.bands) {
        // Everything that reaches into the band, in layer order, drawn only inside it: its
        // pixels come out as a whole frame would draw them.
        gl.glScissor(0, band.bottom, drawable.width(), band.height());
        // The scissor limits clearing as well, so the old pixels vanish inside the band and the
        // rest of the picture stays.
        gl.glClear(GL_COLOR_BUFFER_BIT);
        encodeRows(rowsIn(data, key, band));
        // The cursor is drawn for each band; the scissor cuts it off where it lies outside.
        encodeCursor(data);
        // Adds up the redrawn height: two bands of 20 pixels give 40, against the full height for
        // a whole frame.
        lastFrameDrawnHeight_ += band.height();
    }
    // The scissor would also clip the blit to the target that may follow in draw, so it must be
    // off by then.
    gl.glDisable(GL_SCISSOR_TEST);
    pipelines_->endEncoding();
}

// Moves the picture by shift pixels, upwards when positive, as GL counts y from the bottom. It
// goes through a second framebuffer, because a blit whose source and destination overlap in one
// framebuffer has undefined results.
void GlTerminalRenderer::shiftPicture(unsigned framebuffer, QSize drawable, int shift) {
    QOpenGLFunctions_3_3_Core& gl = device_->gl();
    if (shiftFramebuffer_ == 0 || shiftSize_ != drawable) {
        if (shiftFramebuffer_ == 0) {
            gl.glGenFramebuffers(1, &shiftFramebuffer_);
            gl.glGenRenderbuffers(1, &shiftColor_);
        }
        gl.glBindRenderbuffer(GL_RENDERBUFFER, shiftColor_);
        gl.glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, drawable.width(), drawable.height());
        gl.glBindFramebuffer(GL_FRAMEBUFFER, shiftFramebuffer_);
        gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                     shiftColor_);
        shiftSize_ = drawable;
    }
    // The rows that stay on the drawable once moved: out to the copy, back in moved.
    const int width = drawable.width();
    // At height 100, a shift of 20 takes rows 0 to 80 to 20 to 100, and a shift of -20 takes rows
    // 20 to 100 to 0 to 80. The exposed strip keeps its old pixels until a band covers it.
    const int from = std::max(0, -shift);
    const int to = std::min(drawable.height(), drawable.height() - shift);
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, shiftFramebuffer_);
    gl.glBlitFramebuffer(0, from, width, to, 0, from, width, to, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, shiftFramebuffer_);
    gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    gl.glBlitFramebuffer(0, from, width, to, 0, from + shift, width, to + shift,
                         GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
}

// Draws layer by layer across all rows, not row by row. A glyph that reaches into the next row
// would otherwise be covered by that row's background.
void GlTerminalRenderer::encodeRows(const std::vector<RowDrawBuffers>& rows) {
    GlPipelines& p = *pipelines_;
    const auto cells = [&](SharedGlBuffer RowDrawBuffers::*buffer,
                           std::int64_t RowDrawBuffers::*count, const GlPipeline& pipeline,
                           unsigned texture) {
        // Looks first whether a row has this layer at all, which saves switching the pipeline for
        // nothing.
        const bool any = std::any_of(rows.begin(), rows.end(),
                                     [&](const RowDrawBuffers& row) { return !!(row.*buffer); });
        if (!any) {
            return;
        }
        p.use(pipeline);
        if (texture != 0) {
            p.bindTexture(texture);
        }
        for (const RowDrawBuffers& row : rows) {
            if (row.*buffer && row.*count > 0) {
                // Row buffers hold positions relative to their row, so a row that scrolls keeps
                // its buffer and just gets another offset.
                p.setRowOffset(row.rowOffset);
                p.draw(*(row.*buffer), row.*count);
            }
        }
    };
    const auto images = [&](std::vector<ImageDrawBuffer> RowDrawBuffers::*list) {
        const bool any = std::any_of(rows.begin(), rows.end(), [&](const RowDrawBuffers& row) {
            return !(row.*list).empty();
        });
        if (!any) {
            return;
        }
        p.use(p.text());
        for (const RowDrawBuffers& row : rows) {
            p.setRowOffset(row.rowOffset);
            for (const ImageDrawBuffer& b : row.*list) {
                // An image without a texture binds 0, so it does not show the texture of the image
                // before it.
                p.bindTexture(b.texture ? b.texture->name() : 0);
                p.draw(*b.buffer, b.vertexCount);
            }
        }
    };
    // The order of these calls is the stacking order, from the background up to the images over
    // the text. encodeFrameDrawData must keep the same order, or the two modes would look
    // different.
    cells(&RowDrawBuffers::backgroundBuffer, &RowDrawBuffers::backgroundCount, p.cellColor(), 0);
    images(&RowDrawBuffers::underImageBuffers);
    cells(&RowDrawBuffers::powerlineJoinBuffer, &RowDrawBuffers::powerlineJoinCount, p.cellColor(),
          0);
    cells(&RowDrawBuffers::glyphGrayBuffer, &RowDrawBuffers::glyphGrayCount, p.cellTextGray(),
          caches_.grayscaleAtlas().texture().name());
    cells(&RowDrawBuffers::glyphColorBuffer, &RowDrawBuffers::glyphColorCount, p.cellText(),
          caches_.colorAtlas().texture().name());
    cells(&RowDrawBuffers::decorationBuffer, &RowDrawBuffers::decorationCount, p.cellColor(), 0);
    images(&RowDrawBuffers::placeholderImageBuffers);
    images(&RowDrawBuffers::overImageBuffers);
    images(&RowDrawBuffers::otherImageBuffers);
}

// Each image has its own texture and so needs its own draw call; the pipeline is chosen once for
// all of them.
void GlTerminalRenderer::encodeImageDraws(const std::vector<ImageDraw>& draws) {
    if (draws.empty()) {
        return;
    }
    GlPipelines& p = *pipelines_;
    p.use(p.text());
    for (const ImageDraw& draw : draws) {
        if (draw.vertices.empty()) {
            continue;
        }
        const SharedGlBuffer buffer = pool_->upload(draw.vertices);
        // Without a buffer this one image is missing from the frame, while the others are still
        // drawn.
        if (!buffer) {
            continue;
        }
        p.bindTexture(draw.texture ? draw.texture->name() : 0);
        p.draw(*buffer, static_cast<std::int64_t>(draw.vertices.size()));
    }
}

// The counterpart of encodeRows for the aggregated mode: each cell layer is one list for the whole
// frame, uploaded and drawn in a single call.
void GlTerminalRenderer::encodeFrameDrawData(const FrameDrawData& frame) {
    GlPipelines& p = *pipelines_;
    const auto cells = [&](const auto& list, const GlPipeline& pipeline, unsigned texture) {
        const SharedGlBuffer buffer = pool_->upload(list);
        if (!buffer) {
            return;
        }
        p.use(pipeline);
        if (texture != 0) {
            p.bindTexture(texture);
        }
        p.draw(*buffer, static_cast<std::int64_t>(list.size()));
    };
    cells(frame.backgroundCells, p.cellColor(), 0);
    encodeImageDraws(frame.underImageDraws);
    cells(frame.powerlineJoinCells, p.cellColor(), 0);
    cells(frame.glyphCellsGray, p.cellTextGray(), caches_.grayscaleAtlas().texture().name());
    cells(frame.glyphCellsColor, p.cellText(), caches_.colorAtlas().texture().name());
    cells(frame.decorationCells, p.cellColor(), 0);
    encodeImageDraws(frame.placeholderImageDraws);
    encodeImageDraws(frame.overImageDraws);
    encodeImageDraws(frame.otherImageDraws);
}

} // namespace brisel
