/*
 * Passes host callbacks straight to one widget and hands its answers back. Nothing is stored here
 * apart from the reference, so an answer reflects the view at the moment of the call. A reference
 * cannot be cleared, and the calls have no test for a vanished view: whoever holds this object has
 * to stop calling it before the widget goes away.
 */
#pragma once
// What the emulator tells the view, passed on to the widget. The emulator holds its delegate
// weakly and a feed may keep it a little longer, so the view detaches it (TerminalHostDelegate)
// at the start of its destruction: a later call finds no host.
#include <terminal/emulator/terminal_host.h>
#include <terminal/view/terminal_view.h>

namespace brisel {

class TerminalViewHost final : public TerminalHost {
public:
    // Binds the reference and calls nothing on the view, so this can be created while the view is
    // still being constructed.
    explicit TerminalViewHost(TerminalView& view) : view_(view) {}

    void cursorBecameVisible() override { view_.showCursor(); }
    void cursorBecameHidden() override { view_.hideCursor(); }
    void titleChanged(const std::string& title) override { view_.titleChanged(title); }
    std::optional<Bytes> handleWindowOperation(const WindowManipulationCommand& command) override {
        return view_.handleWindowOperation(command);
    }
    void terminalResized() override { view_.sizeChanged(); }
    void sendReply(ByteSpan bytes) override { view_.send(bytes); }
    void viewOriginScrolled() override { view_.viewOriginScrolled(); }
    void didLineFeed() override { view_.didLineFeed(); }
    void activeBufferChanged() override { view_.refreshScroller(); }
    void synchronizedOutputChanged(bool active) override {
        view_.synchronizedOutputChanged(active);
    }
    void ringBell() override { view_.ringBell(); }
    void requestRedraw() override { view_.requestRedraw(); }
    std::optional<std::pair<int, int>> cellPixelSize() override {
        // Before the view has a cell dimension the answer is empty, not a size of zero that a
        // caller might divide by.
        if (!view_.cellDimension()) {
            return std::nullopt;
        }
        return view_.cellPixelSize();
    }
    void mouseTrackingChanged() override { view_.mouseTrackingChanged(); }
    void cursorShapeChanged(CursorStyle style) override { view_.cursorStyleChanged(style); }
    void currentDirectoryChanged() override { view_.currentDirectoryChanged(); }
    void paletteChanged(std::optional<int> index) override { view_.paletteChanged(index); }
    // Just notifies the widget; this class keeps no colour of its own.
    void defaultForegroundChanged(const Color& color) override {
        view_.defaultForegroundChanged(color);
    }
    void defaultBackgroundChanged(const Color& color) override {
        view_.defaultBackgroundChanged(color);
    }
    void osc1337Content(ByteSpan content) override { view_.osc1337Content(content); }
    void copyToClipboard(const Bytes& content) override { view_.copyToClipboard(content); }
    std::optional<Bytes> readClipboard() override { return view_.readClipboard(); }
    void progressReportChanged(const ProgressReport& report) override {
        view_.applyProgressReport(report);
    }
    void makeImageFromPixels(Bytes pixels, int width, int height) override {
        // Moved, not copied: the parameter already owns the pixels and is not used again here.
        view_.makeImageFromPixels(std::move(pixels), width, height);
    }
    void makeImageFromData(const Bytes& data, ImageSizeRequest width, ImageSizeRequest height,
                           bool preserveAspectRatio) override {
        view_.makeImageFromData(data, width, height, preserveAspectRatio);
    }

private:
    // Fixed for the object's lifetime; a different view needs a new host.
    TerminalView& view_;
};

} // namespace brisel
