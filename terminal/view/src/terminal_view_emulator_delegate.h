/*
 * Turns the emulator's callbacks into calls on one widget, leaving out the Terminal argument
 * because the delegate serves a single view. Notifications end quietly once the pointer is null,
 * and calls that want a value from the view answer with an empty optional instead. The two default
 * colour changes also run the base class's handling, which works with or without a view. After a
 * detach there is no way to attach a view again.
 */
#pragma once
// The emulator holds its delegate weakly; the view owns this small object, which forwards each
// call to the widget through a QPointer, so a call that comes after the widget is gone finds
// nothing and does nothing.
#include <QPointer>

#include <terminal/emulator/terminal_delegate.h>
#include <terminal/view/terminal_view.h>

namespace brisel {

class TerminalViewEmulatorDelegate final : public TerminalDelegate {
public:
    // A null view is accepted and behaves like a detached one.
    explicit TerminalViewEmulatorDelegate(TerminalView* view) : view_(view) {}
    /// From the start of the view's destruction on, calls find nothing.
    void detach() { view_ = nullptr; }

    void cursorBecameVisible(Terminal&) override {
        if (view_) {
            view_->showCursor();
        }
    }
    void cursorBecameHidden(Terminal&) override {
        if (view_) {
            view_->hideCursor();
        }
    }
    void titleChanged(Terminal&, const std::string& title) override {
        if (view_) {
            view_->titleChanged(title);
        }
    }
    std::optional<Bytes> handleWindowOperation(Terminal&,
                                               const WindowManipulationCommand& command) override {
        // Without a view the result is an empty optional, so the emulator gets no reply bytes from
        // here.
        return view_ ? view_->handleWindowOperation(command) : std::nullopt;
    }
    void terminalResized(Terminal&) override {
        if (view_) {
            view_->sizeChanged();
        }
    }
    void sendReply(Terminal&, ByteSpan bytes) override {
        if (view_) {
            view_->send(bytes);
        }
    }
    // The scroll amount is dropped: the view's method takes no argument, so the widget is told
    // that the origin moved but not how far.
    void viewOriginScrolled(Terminal&, std::int64_t) override {
        if (view_) {
            view_->viewOriginScrolled();
        }
    }
    void didLineFeed(Terminal&) override {
        if (view_) {
            view_->didLineFeed();
        }
    }
    void activeBufferChanged(Terminal&) override {
        if (view_) {
            view_->refreshScroller();
        }
    }
    void synchronizedOutputChanged(Terminal&, bool active) override {
        if (view_) {
            view_->synchronizedOutputChanged(active);
        }
    }
    void ringBell(Terminal&) override {
        if (view_) {
            view_->ringBell();
        }
    }
    void requestRedraw(Terminal&) override {
        if (view_) {
            view_->requestRedraw();
        }
    }
    bool trustsHostProcess(Terminal&) override { return true; }
    std::optional<std::pair<int, int>> cellPixelSize(Terminal&) override {
        // Two cases give no size: the view is gone, or it has no cell dimension yet. The dimension
        // is tested first so that cellPixelSize() is not asked before there is a cell to measure.
        if (!view_ || !view_->cellDimension()) {
            return std::nullopt;
        }
        return view_->cellPixelSize();
    }
    void mouseTrackingChanged(Terminal&) override {
        if (view_) {
            view_->mouseTrackingChanged();
        }
    }
    void cursorShapeChanged(Terminal&, CursorStyle style) override {
        if (view_) {
            view_->cursorStyleChanged(style);
        }
    }
    void currentDirectoryChanged(Terminal&) override {
        if (view_) {
            view_->currentDirectoryChanged();
        }
    }
    void paletteChanged(Terminal&, std::optional<int> index) override {
        if (view_) {
            view_->paletteChanged(index);
        }
    }
    void defaultForegroundChanged(Terminal& source, const Color& color) override {
        // Runs before the null check and outside it, so the base class's part happens even after a
        // detach.
        TerminalDelegate::defaultForegroundChanged(source, color); // the emulator keeps the colour
        if (view_) {
            view_->defaultForegroundChanged(color);
        }
    }
    void defaultBackgroundChanged(Terminal& source, const Color& color) override {
        TerminalDelegate::defaultBackgroundChanged(source, color); // the emulator keeps the colour
        if (view_) {
            view_->defaultBackgroundChanged(color);
        }
    }
    void osc1337Content(Terminal&, ByteSpan content) override {
        if (view_) {
            view_->osc1337Content(content);
        }
    }
    void copyToClipboard(Terminal&, const Bytes& content) override {
        if (view_) {
            view_->copyToClipboard(content);
        }
    }
    std::optional<Bytes> readClipboard(Terminal&) override {
        return view_ ? view_->readClipboard() : std::nullopt;
    }
    void progressReportChanged(Terminal&, const ProgressReport& report) override {
        if (view_) {
            view_->applyProgressReport(report);
        }
    }
    void makeImageFromPixels(Terminal&, Bytes pixels, int width, int height) override {
        if (view_) {
            // The pixel buffer arrives by value and is moved on, which spares a copy of what may
            // be a large image. With no view it is freed when this call returns.
            view_->makeImageFromPixels(std::move(pixels), width, height);
        }
    }
    void makeImageFromData(Terminal&, const Bytes& data, ImageSizeRequest width,
                           ImageSizeRequest height, bool preserveAspectRatio) override {
        if (view_) {
            view_->makeImageFromData(data, width, height, preserveAspectRatio);
        }
    }

private:
    // Qt clears a QPointer only when destruction reaches the base classes, after the view's own
    // members are gone. detach() covers the time before that, when the pointer would still look
    // valid.
    QPointer<TerminalView> view_;
};

} // namespace brisel
