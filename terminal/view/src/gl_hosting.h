#pragma once
// The terminal view's GPU path: switching it on and off, the drawing child, replacement after
// a recovery request with at most one replacement per 30 seconds, the fall-back to the
// painter, the published status and the window observers. Thread: the GUI thread.
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <terminal/render/gl/gl_frame_coordinator.h>
#include <terminal/render/gl/gl_renderer_status.h>
#include <terminal/view/gl_view.h>
#include <terminal/view/terminal_view.h>
#include <terminal/view/terminal_view_gl_host.h>

namespace brisel {

class GlHosting final : public QObject {
public:
    explicit GlHosting(TerminalView& view);
    ~GlHosting() override;

    void setUseGlRenderer(bool enabled);
    bool useGlRenderer() const { return useGl_; }
    const GlRendererStatus& status() const { return status_; }
    bool canPresentGlFrames() const;
    GlView* glView() const { return glView_; }
    /// The GPU path draws the view now.
    bool drawsWithGl() const { return useGl_ && glView_ != nullptr; }
    void handleRecoveryRequest(const GlTerminalRenderer* renderer,
                               const GlRendererRecoveryReport& report);
    void framePresented(const GlTerminalRenderer* renderer,
                        std::chrono::system_clock::time_point at);
    /// Asks for a frame, throttled while resizes come in quick succession.
    void viewResized();
    void requestDisplay();
    /// A frame was asked for and has not been painted yet.
    bool frameRequested() const { return glView_ != nullptr && glView_->frameRequested(); }
    /// Draws a frame at once: the view's display passes are paced already.
    void drawNow();
    /// The window composed the GPU view's picture (its frame, or the last one kept).
    void windowComposed();
    /// The view moved, maybe into another window: the observers follow it.
    void observeWindow();

    // Called by the drawing child.
    std::unique_ptr<GlTerminalRenderer> makeRenderer(GlView& view);
    void viewInitialized(GlView& view);
    void rendererBecameIdle(GlView* view);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    GlView* makeGlView(const QRect& geometry);
    void attach(GlView& view, GlView* previous);
    void retire(GlView* view);
    void removeGlView();
    void replaceRenderer();
    void fallBack(const GlError& error);
    void setStatus(GlRendererStatus status);
    void setState(GlRendererStatus::State state);
    void log(const std::string& line) const;
    void logRecovery(const GlRendererRecoveryReport& report, bool fellBack) const;
    void openRecoveryInterval();
    void closeRecoveryInterval();
    double now() const;

    TerminalView& view_;
    std::shared_ptr<TerminalViewGlHost> host_;
    bool useGl_ = false;
    // A pass asked for its frame and Qt deferred the paint: the pass ends with that paint.
    bool passPaintDeferred_ = false;
    QPointer<GlView> glView_;
    std::vector<QPointer<GlView>> retired_;
    GlAutomaticRecoveryPolicy policy_;
    GlRendererStatus status_;
    std::optional<QElapsedTimer> recoveryInterval_;
    QPointer<QWidget> observedWindow_;
    QPointer<QWindow> observedHandle_;
    /// True while `setUseGlRenderer` waits for the child's first initialisation.
    bool installing_ = false;
    std::optional<QElapsedTimer> lastResize_;
    bool throttledDisplayPending_ = false;
};

/// `BRISEL_GL_LIVE_RESIZE_THROTTLE`: absent, or anything but "0", "false" and "FALSE", is on.
bool glLiveResizeThrottleValue(const char* value);
/// Read once per process.
bool glLiveResizeThrottle();

} // namespace brisel
