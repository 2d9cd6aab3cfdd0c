#pragma once
// A host that shows a terminal it holds (the view) hears the delegate's calls without the
// calling terminal: it reads the screen through `ScreenReader` and changes it only through the
// terminal's operations, never through a terminal handed to it mid-handler.
#include <memory>
#include <utility>

#include <terminal/emulator/terminal_delegate.h>

namespace brisel {

/// The calls of `TerminalDelegate` a showing host answers, with the values each one carries.
class TerminalHost {
public:
    virtual ~TerminalHost() = default;

    virtual void cursorBecameVisible() {}
    virtual void cursorBecameHidden() {}
    virtual void titleChanged(const std::string& /*title*/) {}
    virtual std::optional<Bytes> handleWindowOperation(const WindowManipulationCommand&) {
        return std::nullopt;
    }
    virtual void terminalResized() {}
    virtual void sendReply(ByteSpan bytes) = 0;
    virtual void viewOriginScrolled() {}
    virtual void didLineFeed() {}
    virtual void activeBufferChanged() {}
    virtual void synchronizedOutputChanged(bool /*active*/) {}
    virtual void ringBell() {}
    virtual void requestRedraw() {}
    virtual std::optional<std::pair<int, int>> cellPixelSize() { return std::nullopt; }
    virtual void mouseTrackingChanged() {}
    virtual void cursorShapeChanged(CursorStyle) {}
    virtual void currentDirectoryChanged() = 0;
    virtual void paletteChanged(std::optional<int> /*index*/) {}
    /// After the terminal has stored the colour.
    virtual void defaultForegroundChanged(const Color&) {}
    virtual void defaultBackgroundChanged(const Color&) {}
    virtual void osc1337Content(ByteSpan) {}
    virtual void copyToClipboard(const Bytes&) {}
    virtual std::optional<Bytes> readClipboard() { return std::nullopt; }
    virtual void progressReportChanged(const ProgressReport&) {}
    virtual void makeImageFromPixels(Bytes pixels, int width, int height) = 0;
    virtual void makeImageFromData(const Bytes&, ImageSizeRequest, ImageSizeRequest,
                                   bool /*preserveAspectRatio*/) {}
};

/// The terminal's delegate for one host: passes each call on while the host is attached, and
/// otherwise does what `TerminalDelegate`'s defaults do (the colours are kept in the terminal
/// either way). The terminal holds it weakly; a feed in progress may hold it a little longer
/// than the host's owner, which detaches the host when it goes.
class TerminalHostDelegate final : public TerminalDelegate {
public:
    explicit TerminalHostDelegate(std::unique_ptr<TerminalHost> host) : host_(std::move(host)) {}
    /// From now on calls reach no host.
    void detach() { attached_ = false; }

    void cursorBecameVisible(Terminal&) override {
        pass([](TerminalHost& h) { h.cursorBecameVisible(); });
    }
    void cursorBecameHidden(Terminal&) override {
        pass([](TerminalHost& h) { h.cursorBecameHidden(); });
    }
    void titleChanged(Terminal&, const std::string& title) override {
        pass([&](TerminalHost& h) { h.titleChanged(title); });
    }
    std::optional<Bytes> handleWindowOperation(Terminal&,
                                               const WindowManipulationCommand& command) override {
        return host() ? host()->handleWindowOperation(command) : std::nullopt;
    }
    void terminalResized(Terminal&) override {
        pass([](TerminalHost& h) { h.terminalResized(); });
    }
    void sendReply(Terminal&, ByteSpan bytes) override {
        pass([&](TerminalHost& h) { h.sendReply(bytes); });
    }
    void viewOriginScrolled(Terminal&, std::int64_t) override {
        pass([](TerminalHost& h) { h.viewOriginScrolled(); });
    }
    void didLineFeed(Terminal&) override {
        pass([](TerminalHost& h) { h.didLineFeed(); });
    }
    void activeBufferChanged(Terminal&) override {
        pass([](TerminalHost& h) { h.activeBufferChanged(); });
    }
    void synchronizedOutputChanged(Terminal&, bool active) override {
        pass([&](TerminalHost& h) { h.synchronizedOutputChanged(active); });
    }
    void ringBell(Terminal&) override {
        pass([](TerminalHost& h) { h.ringBell(); });
    }
    void requestRedraw(Terminal&) override {
        pass([](TerminalHost& h) { h.requestRedraw(); });
    }
    std::optional<std::pair<int, int>> cellPixelSize(Terminal&) override {
        return host() ? host()->cellPixelSize() : std::nullopt;
    }
    void mouseTrackingChanged(Terminal&) override {
        pass([](TerminalHost& h) { h.mouseTrackingChanged(); });
    }
    void cursorShapeChanged(Terminal&, CursorStyle style) override {
        pass([&](TerminalHost& h) { h.cursorShapeChanged(style); });
    }
    void currentDirectoryChanged(Terminal&) override {
        pass([](TerminalHost& h) { h.currentDirectoryChanged(); });
    }
    void paletteChanged(Terminal&, std::optional<int> index) override {
        pass([&](TerminalHost& h) { h.paletteChanged(index); });
    }
    void defaultForegroundChanged(Terminal& source, const Color& color) override {
        TerminalDelegate::defaultForegroundChanged(source, color);
        pass([&](TerminalHost& h) { h.defaultForegroundChanged(color); });
    }
    void defaultBackgroundChanged(Terminal& source, const Color& color) override {
        TerminalDelegate::defaultBackgroundChanged(source, color);
        pass([&](TerminalHost& h) { h.defaultBackgroundChanged(color); });
    }
    void osc1337Content(Terminal&, ByteSpan content) override {
        pass([&](TerminalHost& h) { h.osc1337Content(content); });
    }
    void copyToClipboard(Terminal&, const Bytes& content) override {
        pass([&](TerminalHost& h) { h.copyToClipboard(content); });
    }
    std::optional<Bytes> readClipboard(Terminal&) override {
        return host() ? host()->readClipboard() : std::nullopt;
    }
    void progressReportChanged(Terminal&, const ProgressReport& report) override {
        pass([&](TerminalHost& h) { h.progressReportChanged(report); });
    }
    void makeImageFromPixels(Terminal&, Bytes pixels, int width, int height) override {
        pass([&](TerminalHost& h) { h.makeImageFromPixels(std::move(pixels), width, height); });
    }
    void makeImageFromData(Terminal&, const Bytes& data, ImageSizeRequest width,
                           ImageSizeRequest height, bool preserveAspectRatio) override {
        pass([&](TerminalHost& h) {
            h.makeImageFromData(data, width, height, preserveAspectRatio);
        });
    }

private:
    TerminalHost* host() const { return attached_ ? host_.get() : nullptr; }
    template <class Call>
    void pass(Call&& call) {
        if (auto* h = host()) {
            std::forward<Call>(call)(*h);
        }
    }

    std::unique_ptr<TerminalHost> host_;
    bool attached_ = true;
};

} // namespace brisel
