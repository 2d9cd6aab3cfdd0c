// The view's side of the GPU path; the work is GlHosting's.
#include <terminal/view/terminal_view.h>

#include "gl_hosting.h"

namespace brisel {

// None of the forwards below checks glHosting_, so it must exist before they are called.
void TerminalView::setUseGlRenderer(bool enabled) {
    glHosting_->setUseGlRenderer(enabled);
}

bool TerminalView::useGlRenderer() const {
    return glHosting_->useGlRenderer();
}

const GlRendererStatus& TerminalView::glRendererStatus() const {
    return glHosting_->status();
}

bool TerminalView::canPresentGlFrames() const {
    return glHosting_->canPresentGlFrames();
}

GlView* TerminalView::glView() const {
    return glHosting_->glView();
}

// Asks for the GL view on each call instead of keeping a renderer pointer, so it follows a
// replaced view. Callers must expect null when there is no GL view.
GlTerminalRenderer* TerminalView::glRenderer() const {
    GlView* view = glHosting_->glView();
    return view != nullptr ? view->renderer() : nullptr;
}

// The renderer is passed along with its report, so the two stay matched.
void TerminalView::handleGlRecoveryRequest(const GlTerminalRenderer* renderer,
                                           const GlRendererRecoveryReport& report) {
    glHosting_->handleRecoveryRequest(renderer, report);
}

void TerminalView::glFramePresented(const GlTerminalRenderer* renderer,
                                    std::chrono::system_clock::time_point at) {
    glHosting_->framePresented(renderer, at);
}

} // namespace brisel
