#pragma once
// The GPU path's drawing child of a terminal view: an OpenGL 3.3 core widget that paints only
// when asked, with the renderer behind its initializeGL and paintGL. Its context goes when the
// widget moves to another top-level window; every GL object is released then, and the next
// initializeGL builds a new renderer.
//
// Thread: the GUI thread.
#include <QOpenGLWidget>
#include <memory>
#include <optional>

#include <terminal/render/gl/gl_renderer_status.h>
#include <terminal/render/gl/gl_terminal_renderer.h>

namespace brisel {

class GlHosting;
class TerminalViewGlHost;

class GlView final : public QOpenGLWidget {
public:
    GlView(QWidget& parent, GlHosting& hosting);
    ~GlView() override;

    GlTerminalRenderer* renderer() const { return renderer_.get(); }
    /// Why the last initialisation made no renderer.
    const std::optional<GlError>& initializationError() const { return initError_; }
    /// Initialised at least once (a later initialisation is a rebind).
    bool wasInitialized() const { return initializations_ > 0; }
    int initializations() const { return initializations_; }
    /// Asks Qt for a frame (`update()`).
    void requestFrame();
    /// Draws a frame now (`repaint()`).
    void drawFrameNow();
    /// A frame was asked for and has not been painted yet.
    bool frameRequested() const { return frameRequested_; }
    /// Retires the renderer: its coordinator is invalidated and its blink timer stopped.
    void retire();
    bool retired() const { return retired_; }

protected:
    void initializeGL() override;
    void paintGL() override;
    void resizeGL(int width, int height) override;

private:
    void contextGoing();

    GlHosting* hosting_;
    std::unique_ptr<GlTerminalRenderer> renderer_;
    std::optional<GlError> initError_;
    int initializations_ = 0;
    bool framePending_ = false;
    bool frameRequested_ = false;
    bool retired_ = false;
    /// The context's going: dropped before the widget's own destruction takes the context.
    QMetaObject::Connection contextConnection_;
};

} // namespace brisel
