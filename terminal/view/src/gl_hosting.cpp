/*
 * Runs the life of the OpenGL child that draws a terminal view: creation, first context, frames,
 * replacement after a renderer failure, and the return to the painter. The child calls
 * makeRenderer and viewInitialized from its own initializeGL, so the two installing methods raise
 * installing_ around attach and check the outcome themselves. A presented frame turns the status
 * healthy; a recovery request leads to a fresh child or to fallBack. glView_ is the current child,
 * while children taken out of service wait in retired_ until their renderer is idle.
 */
#include "gl_hosting.h"

#include <QEvent>
#include <QScrollBar>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <terminal/render/gl/gl_profile.h>

namespace brisel {

bool glLiveResizeThrottleValue(const char* value) {
    if (value == nullptr) {
        return true;
    }
    // The comparison is exact, so an empty string, "False" or "no" leaves the throttle on.
    return std::strcmp(value, "0") != 0 && std::strcmp(value, "false") != 0 &&
           std::strcmp(value, "FALSE") != 0;
}

bool glLiveResizeThrottle() {
    static const bool on = glLiveResizeThrottleValue(std::getenv("BRISEL_GL_LIVE_RESIZE_THROTTLE"));
    return on;
}

namespace {

// Resizes closer together than this are one interactive resize (X11 reports no live resize).
constexpr qint64 liveResizeGapMs = 50;
// Delay from the first throttled resize to the frame it asks for; further resizes within that
// delay share the frame.
constexpr int throttledDisplayMs = 17;

} // namespace

GlHosting::GlHosting(TerminalView& view)
    : view_(view), host_(std::make_shared<TerminalViewGlHost>(view)) {}

GlHosting::~GlHosting() {
    // Children are deleted by the view; their renderers must not call back into a half-gone
    // host.
    // NOLINTBEGIN(cppcoreguidelines-owning-memory): the view's children, deleted before it
    for (const QPointer<GlView>& retired : retired_) {
        // A QPointer is null once its child has been destroyed elsewhere, for example by an
        // earlier deleteLater, and deleting null does nothing.
        delete retired.data();
    }
    delete glView_.data();
    // NOLINTEND(cppcoreguidelines-owning-memory)
}

double GlHosting::now() const {
    if (view_.glHostingOptions.policyClock) {
        return view_.glHostingOptions.policyClock->now();
    }
    return SystemGlRecoveryClock().now();
}

void GlHosting::log(const std::string& line) const {
    if (view_.glHostingOptions.log) {
        view_.glHostingOptions.log(line);
    } else {
        qCritical("%s", line.c_str());
    }
}

// The value is stored before the signal goes out, so a slot that reads status() sees the new one.
// The signal is sent even when nothing changed; callers that want to avoid that compare first.
void GlHosting::setStatus(GlRendererStatus status) {
    status_ = status;
    Q_EMIT view_.glRendererStatusChanged();
}

// Starts from a copy of the current status, so the frame count and the time of the last frame
// survive a change of state.
void GlHosting::setState(GlRendererStatus::State state) {
    GlRendererStatus next = status_;
    next.state = state;
    setStatus(next);
}

bool GlHosting::canPresentGlFrames() const {
    if (!useGl_ || glView_ == nullptr) {
        return false;
    }
    const QWidget* window = view_.window();
    if (window == nullptr || !window->isVisible() || window->isMinimized()) {
        return false;
    }
    // A window can count as visible and still not be on screen; the platform reports that through
    // the exposure of the window handle.
    const QWindow* handle = window->windowHandle();
    if (handle == nullptr || !handle->isExposed()) {
        return false;
    }
    return view_.isVisible() && glView_->isVisible() && view_.width() > 0 && view_.height() > 0;
}

// Called from the child's initializeGL. The GlError thrown here for a missing device is caught
// there and kept as the child's initialisation error.
std::unique_ptr<GlTerminalRenderer> GlHosting::makeRenderer(GlView& glView) {
    auto device = GlDevice::make(*glView.context());
    if (!device) {
        throw GlError(GlErrorKind::deviceUnavailable);
    }
    // The callbacks live in a renderer that the child owns, so they hold the child weakly and do
    // nothing with it once it is gone.
    QPointer<GlView> weakView(&glView);
    GlRendererCallbacks callbacks;
    callbacks.canPresentFrames = [this] { return canPresentGlFrames(); };
    callbacks.requestDisplay = [weakView] {
        if (weakView) {
            weakView->requestFrame();
        }
    };
    callbacks.becameIdle = [this, weakView] { rendererBecameIdle(weakView.data()); };
    callbacks.makeCurrent = [weakView] {
        if (!weakView || weakView->context() == nullptr) {
            return false;
        }
        weakView->makeCurrent();
        return true;
    };
    auto renderer = GlTerminalRenderer::create(device, host_, view_.glHostingOptions.renderer,
                                               std::move(callbacks));
    // Only ever compared, not dereferenced: handleRecoveryRequest uses it to tell whether a report
    // comes from the current renderer.
    const GlTerminalRenderer* key = renderer.get();
    renderer->setRecoveryHandler([this, key](const GlRendererRecoveryReport& report) {
        handleRecoveryRequest(key, report);
    });
    return renderer;
}

// Handles only initialisations that nobody is waiting for. While installing_ is set,
// setUseGlRenderer or replaceRenderer reads the outcome right after attach, and a child other than
// glView_ no longer matters.
void GlHosting::viewInitialized(GlView& glView) {
    if (installing_ || &glView != glView_.data()) {
        return;
    }
    if (const auto& error = glView.initializationError()) {
        // Not inside the child's own initialisation.
        const GlError copy = *error;
        QTimer::singleShot(0, this, [this, copy, weak = QPointer<GlView>(&glView)] {
            if (weak && weak == glView_) {
                fallBack(copy);
            }
        });
        return;
    }
    // A count of 1 is a first initialisation that came only after attach had returned, and the
    // status is left as it is.
    if (glView.initializations() > 1) {
        // The context went with a move to another window: the rebuilt renderer recovers.
        if (status_.state != GlRendererStatus::State::recovering) {
            setState(GlRendererStatus::State::recovering);
        }
        openRecoveryInterval();
    }
}

GlView* GlHosting::makeGlView(const QRect& geometry) {
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): owned by the view
    auto* glView = new GlView(view_, *this);
    glView->setGeometry(geometry);
    return glView;
}

// Stacks the child below the caret if there is one, otherwise next to the previous child or at the
// bottom, and keeps the scroller on top. show() comes last because it may run the child's
// initializeGL before it returns, which is why callers set glView_ and installing_ beforehand.
void GlHosting::attach(GlView& glView, GlView* previous) {
    CaretView* caret = view_.caretView_;
    if (caret != nullptr) {
        glView.stackUnder(caret);
        caret->hide();
    } else if (previous != nullptr) {
        // The two calls together put the new child directly above the old one: it first goes just
        // below, then the old one moves beneath it.
        glView.stackUnder(previous);
        previous->stackUnder(&glView);
    } else {
        glView.lower();
    }
    if (view_.scroller_ != nullptr) {
        view_.scroller_->raise();
    }
    glView.show();
}

// Throws GlError when the child's initialisation fails during attach; useGl_ is then still false
// and the painter goes on drawing. A failure that comes later ends in fallBack instead of an
// exception.
void GlHosting::setUseGlRenderer(bool enabled) {
    if (enabled == useGl_) {
        // After a fall-back useGl_ is already false but the status still says so; switching off
        // then changes it to disabled.
        if (!enabled && status_.state != GlRendererStatus::State::disabled) {
            setState(GlRendererStatus::State::disabled);
        }
        return;
    }
    if (!enabled) {
        removeGlView();
        useGl_ = false;
        setState(GlRendererStatus::State::disabled);
        return;
    }
    if (glView_ == nullptr) {
        GlView* glView = makeGlView(view_.rect());
        glView_ = glView;
        installing_ = true;
        attach(*glView, nullptr);
        installing_ = false;
        if (glView->wasInitialized() && !glView->renderer()) {
            // Held by value, since the child that stores the error is deleted before the throw.
            const GlError error =
                glView->initializationError().value_or(GlError(GlErrorKind::deviceUnavailable));
            glView_ = nullptr;
            // Deleted at once rather than retired: without a renderer it has no frame in flight.
            delete glView; // NOLINT(cppcoreguidelines-owning-memory): a child of the view
            // attach() hid the caret, so it has to be shown again for the painter.
            if (view_.caretView_ != nullptr) {
                view_.caretView_->show();
                view_.caretView_->updateAnimation();
            }
            throw error;
        }
        view_.setLayerBackground(Qt::transparent);
    }
    useGl_ = true;
    // Forgets earlier replacements, so the first failure after switching on is not counted
    // together with one from before.
    policy_.lastReplacementAt.reset();
    setStatus(GlRendererStatus{GlRendererStatus::State::waitingForFirstFrame, 0, std::nullopt});
    observeWindow();
    requestDisplay();
}

// Takes a child out of service without cutting off a frame in flight: if its renderer is busy, the
// child waits in retired_ for rendererBecameIdle. The other path uses deleteLater because this can
// run inside a callback of the very renderer the child owns, as after a recovery request.
void GlHosting::retire(GlView* glView) {
    if (glView == nullptr) {
        return;
    }
    glView->retire();
    glView->hide();
    GlTerminalRenderer* renderer = glView->renderer();
    if (renderer != nullptr && !renderer->frameCoordinator().isIdle()) {
        for (const QPointer<GlView>& r : retired_) {
            if (r == glView) {
                return;
            }
        }
        retired_.emplace_back(glView);
        return;
    }
    glView->deleteLater();
}

// Reached through a renderer's becameIdle callback, hence deleteLater here too. The sweep also
// drops entries whose child is already gone. A child that was never retired is not in the list, so
// its idle calls delete nothing.
void GlHosting::rendererBecameIdle(GlView* glView) {
    for (auto it = retired_.begin(); it != retired_.end();) {
        GlView* r = it->data();
        if (r == nullptr) {
            it = retired_.erase(it);
        } else if (r == glView &&
                   (r->renderer() == nullptr || r->renderer()->frameCoordinator().isIdle())) {
            r->deleteLater();
            it = retired_.erase(it);
        } else {
            ++it;
        }
    }
}

void GlHosting::removeGlView() {
    retire(glView_.data());
    glView_ = nullptr;
    view_.setLayerBackground(view_.effectiveBackgroundColor());
    if (view_.caretView_ != nullptr) {
        view_.caretView_->show();
        view_.caretView_->updateAnimation();
    }
    // The qualified name picks QWidget's update() even if the view class declares its own.
    view_.QWidget::update();
}

// Called after a swap that followed a successful draw. Frames of a replaced renderer are ignored,
// so they cannot mark its successor healthy. The count goes from 0 to 1 with the first frame after
// switching on and keeps rising across recoveries.
void GlHosting::framePresented(const GlTerminalRenderer* renderer,
                               std::chrono::system_clock::time_point at) {
    if (!useGl_ || glView_ == nullptr || renderer == nullptr || glView_->renderer() != renderer) {
        return;
    }
    setStatus(
        GlRendererStatus{GlRendererStatus::State::healthy, status_.presentedFrameCount + 1, at});
    closeRecoveryInterval();
}

// Turns a failure report into a replacement or a fall-back; for example, a second failure 20
// seconds after a replacement ends at the painter. The decision is logged and the recovering state
// published before either is carried out.
void GlHosting::handleRecoveryRequest(const GlTerminalRenderer* renderer,
                                      const GlRendererRecoveryReport& report) {
    if (!useGl_ || glView_ == nullptr || renderer == nullptr || glView_->renderer() != renderer) {
        return;
    }
    const bool replace = policy_.allowReplacement(now());
    logRecovery(report, !replace);
    if (status_.state != GlRendererStatus::State::recovering) {
        setState(GlRendererStatus::State::recovering);
    }
    openRecoveryInterval();
    if (replace) {
        replaceRenderer();
    } else {
        fallBack(GlError(GlErrorKind::failedTwiceWithin30Seconds));
    }
}

// Installs the new child while the old one is still shown, and retires the old one only after the
// new one has passed its initialisation or has yet to run it.
void GlHosting::replaceRenderer() {
    if (glView_ == nullptr) {
        fallBack(GlError(GlErrorKind::deviceUnavailable));
        return;
    }
    GlView* old = glView_.data();
    GlView* fresh = makeGlView(old->geometry());
    glView_ = fresh;
    installing_ = true;
    attach(*fresh, old);
    installing_ = false;
    if (fresh->wasInitialized() && !fresh->renderer()) {
        const GlError error =
            fresh->initializationError().value_or(GlError(GlErrorKind::deviceUnavailable));
        // Points back at the old child so that fallBack retires it; the failed one is deleted
        // directly.
        glView_ = old;
        delete fresh; // NOLINT(cppcoreguidelines-owning-memory): a child of the view
        fallBack(error);
        return;
    }
    retire(old);
    fresh->drawFrameNow();
    // If the renderer refuses the immediate draw, this queued frame gives it another try.
    fresh->requestFrame();
}

// Ends GL drawing until setUseGlRenderer(true) is called again. glView_ and useGl_ are settled
// before the status signal, so a slot already finds the painter in charge. A null glView_ is fine,
// as retire ignores it.
void GlHosting::fallBack(const GlError& error) {
    log(std::string("Brisel: GPU renderer rebind failed; falling back to the painter: ") +
        error.what());
    retire(glView_.data());
    glView_ = nullptr;
    useGl_ = false;
    if (view_.caretView_ != nullptr) {
        view_.caretView_->show();
        view_.caretView_->updateAnimation();
    }
    view_.QWidget::update();
    if (status_.state != GlRendererStatus::State::fellBackToPainter) {
        setState(GlRendererStatus::State::fellBackToPainter);
    }
    closeRecoveryInterval();
}

void GlHosting::logRecovery(const GlRendererRecoveryReport& report, bool fellBack) const {
    char duration[32];
    // A duration of 0.25 is written as 0.250. A number too long for the buffer is cut short and
    // still terminated.
    std::snprintf(duration, sizeof duration, "%.3f", report.failureDuration);
    std::string line = "Brisel GPU recovery reason=";
    line += rawValue(report.reason);
    line += " duration=";
    line += duration;
    line += " status=";
    line += report.commandBufferStatus ? std::string(rawValue(*report.commandBufferStatus))
                                       : std::string("none");
    line += " error=";
    line += report.commandBufferError.value_or("none");
    line += " action=";
    line += fellBack ? "painter" : "replace-gl";
    log(line);
}

// Opens at most one interval, so repeated failures before the next presented frame are measured as
// one recovery, starting from the first. framePresented or fallBack closes it.
void GlHosting::openRecoveryInterval() {
    if (recoveryInterval_ || !glProfilingEnabled()) {
        return;
    }
    recoveryInterval_.emplace();
    recoveryInterval_->start();
    glProfileBegin("Gl.Recovery");
}

void GlHosting::closeRecoveryInterval() {
    if (!recoveryInterval_) {
        return;
    }
    // Nanoseconds to seconds: 250,000,000 becomes 0.25.
    glProfileEnd("Gl.Recovery", static_cast<double>(recoveryInterval_->nsecsElapsed()) / 1e9);
    recoveryInterval_.reset();
}

void GlHosting::requestDisplay() {
    if (glView_ != nullptr) {
        glView_->requestFrame();
    }
}

void GlHosting::drawNow() {
    // update() would wait for the window's next update request (an idle timer of 5 ms on
    // xcb) on top of the pass's own pacing; repaint() draws and composes the window now.
    if (glView_ != nullptr) {
        // drawFrameNow sets the request and paintGL clears it, so a request still set after this
        // call means the paint has not happened yet.
        glView_->drawFrameNow();
        // Within a frame's time of the window's last composition, Qt turns repaint() into a
        // posted update request: the frame is painted after the pass returns.
        passPaintDeferred_ = glView_->frameRequested();
    }
}

void GlHosting::windowComposed() {
    // The flag is cleared before the call, so a new pass started from there can set it again
    // without losing it.
    if (std::exchange(passPaintDeferred_, false)) {
        view_.displayPassReachedScreen();
    }
}

// The child's geometry follows at once; only the frame may wait. With resizes at 0, 20, 30 and 100
// ms, the first draws at once, the second starts a timer for 37 ms, the third shares it, and the
// last, 70 ms after its neighbour, draws at once.
void GlHosting::viewResized() {
    if (glView_ == nullptr) {
        return;
    }
    glView_->setGeometry(view_.rect());
    const bool quick = lastResize_ && lastResize_->elapsed() < liveResizeGapMs;
    if (!lastResize_) {
        lastResize_.emplace();
    }
    // Restarted after the comparison on every resize, so the gap is between neighbours and a long
    // drag in quick steps stays throttled throughout.
    lastResize_->start();
    if (quick && glLiveResizeThrottle()) {
        if (!throttledDisplayPending_) {
            throttledDisplayPending_ = true;
            QTimer::singleShot(throttledDisplayMs, this, [this] {
                throttledDisplayPending_ = false;
                requestDisplay();
            });
        }
        return;
    }
    requestDisplay();
}

// Takes the filters off the former window first, so its events no longer ask for frames. The
// handle is null until the window has a native one; then only the widget is watched.
void GlHosting::observeWindow() {
    if (observedWindow_) {
        observedWindow_->removeEventFilter(this);
    }
    if (observedHandle_) {
        observedHandle_->removeEventFilter(this);
    }
    observedWindow_ = view_.window();
    observedHandle_ = observedWindow_ ? observedWindow_->windowHandle() : nullptr;
    if (observedWindow_) {
        observedWindow_->installEventFilter(this);
    }
    if (observedHandle_) {
        observedHandle_->installEventFilter(this);
    }
}

// Asks for a frame when the window can show one again. State changes arrive at the widget and
// exposure at its window handle, which is why both are watched. The events themselves pass on
// unchanged.
bool GlHosting::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::WindowStateChange || event->type() == QEvent::Expose) {
        if (canPresentGlFrames()) {
            requestDisplay();
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace brisel
