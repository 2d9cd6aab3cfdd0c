/*
 * Hosts a terminal renderer in a QOpenGLWidget and ties it to the widget's context: initializeGL
 * obtains it from GlHosting, and contextGoing releases it while that context is current.
 * requestFrame and drawFrameNow mark a frame as wanted, paintGL clears the mark and draws, and
 * frameSwapped reports back to GlHosting. After retire() nothing more is drawn.
 */
#include <QOpenGLContext>
#include <QSurfaceFormat>

#include <terminal/view/gl_view.h>

#include "gl_hosting.h"

namespace brisel {

GlView::GlView(QWidget& parent, GlHosting& hosting) : QOpenGLWidget(&parent), hosting_(&hosting) {
    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setOption(QSurfaceFormat::ResetNotification);
    format.setDepthBufferSize(0);
    format.setStencilBufferSize(0);
    setFormat(format);
    // Every frame redraws the whole view; a refused frame keeps the last one on screen.
    setUpdateBehavior(QOpenGLWidget::PartialUpdate);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QOpenGLWidget::frameSwapped, this, [this] {
        // The window is also composed without a new drawing here; only a swap after a successful
        // draw counts as presented.
        if (framePending_) {
            framePending_ = false;
            hosting_->framePresented(renderer_.get(), std::chrono::system_clock::now());
        }
        hosting_->windowComposed();
    });
}

GlView::~GlView() {
    // The base destructor destroys the context, and the slot must not run on members that are gone
    // by then.
    QObject::disconnect(contextConnection_);
    if (renderer_) {
        makeCurrent();
        contextGoing();
        doneCurrent();
    }
}

void GlView::retire() {
    retired_ = true;
    if (renderer_) {
        renderer_->frameCoordinator().invalidate();
        renderer_->updateCursorBlink(false);
    }
}

void GlView::contextGoing() {
    if (!renderer_) {
        return;
    }
    renderer_->frameCoordinator().invalidate();
    renderer_->releaseGlObjects();
    renderer_.reset();
}

void GlView::requestFrame() {
    frameRequested_ = true;
    update();
}

void GlView::drawFrameNow() {
    frameRequested_ = true;
    repaint();
}

// Runs again for each new context, so what belonged to the former one is reset first.
void GlView::initializeGL() {
    ++initializations_;
    initError_.reset();
    framePending_ = false;
    QObject::disconnect(contextConnection_);
    contextConnection_ = connect(
        context(), &QOpenGLContext::aboutToBeDestroyed, this,
        [this] {
            makeCurrent();
            contextGoing();
            doneCurrent();
        },
        Qt::DirectConnection);
    try {
        renderer_ = hosting_->makeRenderer(*this);
    } catch (const GlError& error) {
        initError_ = error;
    }
    hosting_->viewInitialized(*this);
}

void GlView::resizeGL(int, int) {
    // The renderer sizes its drawable from the framebuffer at every frame.
}

void GlView::paintGL() {
    // Cleared before the early return too, or a child without a renderer would look as if its
    // frame were still to come.
    frameRequested_ = false;
    if (!renderer_ || retired_) {
        return;
    }
    // Device pixels: 800 by 600 at a ratio of 1.5 gives 1200 by 900.
    const QSize pixels = size() * devicePixelRatioF();
    GlDrawTarget target;
    target.contextValid = context() != nullptr && context()->isValid();
    target.framebuffer = defaultFramebufferObject();
    target.pixelSize = pixels;
    target.keepsContents = updateBehavior() == QOpenGLWidget::PartialUpdate;
    if (renderer_->draw(target)) {
        framePending_ = true;
    }
}

} // namespace brisel
