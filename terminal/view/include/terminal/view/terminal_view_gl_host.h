/*
 * Adapts a TerminalView to the interface the GPU renderer queries. Apart from the view pointer it
 * stores nothing, so a getter reflects the view's state at the moment of the call and needs no
 * notice when a setting changes. Control also runs the other way: the renderer collects the dirty
 * range and asks for another frame through this object.
 */
#pragma once
// What the GPU renderer reads of a terminal view, forwarded to the view. The renderer holds
// its host weakly: the owner keeps this object for as long as the view lives and drops it
// with the view. Thread: the GUI thread.
#include <QPointer>

#include <terminal/render/gl/gl_renderer_host.h>
#include <terminal/view/gl_view.h>
#include <terminal/view/terminal_view.h>

namespace brisel {

class TerminalViewGlHost final : public GlRendererHost {
public:
    explicit TerminalViewGlHost(TerminalView& view) : view_(&view) {}

    ScreenReader screen() const override { return view_->emulator().screen(); }
    TerminalTextLayout& textLayout() override { return view_->textLayout(); }
    // Logical widget units, not device pixels: a view of 800 by 600 at a backing scale of 2 covers
    // 1600 by 1200 device pixels.
    QSizeF boundsSize() const override { return QSizeF(view_->size()); }
    double windowBackingScale() const override { return view_->backingScale(); }
    QColor effectiveForegroundColor() const override { return view_->effectiveForegroundColor(); }
    QColor effectiveBackgroundColor() const override { return view_->effectiveBackgroundColor(); }
    QColor effectiveCaretColor() const override { return view_->effectiveCaretColor(); }
    QColor effectiveCaretTextColor() const override { return view_->effectiveCaretTextColor(); }
    GlBufferingMode glBufferingMode() const override { return view_->glBufferingMode; }
    std::optional<double> glScaleFactorOverride() const override {
        return view_->glScaleFactorOverride;
    }
    std::optional<std::pair<BufferRow, BufferRow>> takeGlDirtyRange() override {
        return view_->takeGlDirtyRange();
    }
    BidiHostPolicy bidiHostPolicy() const override { return view_->bidiHostPolicy(); }
    bool customBlockGlyphs() const override { return view_->customBlockGlyphs(); }
    bool antiAliasCustomBlockGlyphs() const override { return view_->antiAliasCustomBlockGlyphs; }
    bool textBlinkVisible() const override { return view_->textBlinkVisible(); }
    bool hasFocus() const override { return view_->hasFocus(); }
    bool caretTracksFocus() const override { return view_->caretView().tracksFocus; }
    void setNeedsDisplay() override {
        // With a GL view present the frame request goes straight to it; otherwise the widget is
        // scheduled for a normal repaint.
        if (GlView* gl = view_->glView()) {
            gl->requestFrame();
        } else {
            view_->update();
        }
    }
    const InlineImageSource* inlineImages() const override { return view_->inlineImages(); }
    const QImage* linePicture(const TerminalImage& image) const override {
        // An image of another kind gives null, so the caller has to test the result. The pointer
        // leads into the object passed in and gives the caller no ownership.
        const auto* picture = dynamic_cast<const TerminalView::QtImage*>(&image);
        return picture != nullptr ? &picture->image() : nullptr;
    }

private:
    QPointer<TerminalView> view_;
};

} // namespace brisel
