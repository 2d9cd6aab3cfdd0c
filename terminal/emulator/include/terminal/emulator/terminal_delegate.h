/*
 * Lets the emulator report screen, title, colour and image events to its embedder, and ask it for
 * values such as cell size or clipboard content. Calls pass the terminal by reference, so one
 * delegate can tell several terminals apart. Most notifications default to doing nothing and most
 * queries to an empty result, so an implementer overrides just what it can show or answer. The
 * colour callbacks differ: their defaults are defined out of line and do real work.
 */
#pragma once

#include <optional>
#include <string>
#include <utility>

#include <terminal/emulator/parser_types.h>
#include <terminal/emulator/terminal_options.h>
#include <terminal/emulator/terminal_types.h>
#include <terminal/model/color.h>

namespace brisel {

class Terminal;

/// The host of a Terminal: replies to send, titles, bell, colours, modes, images. Every call
/// comes synchronously on the terminal's thread from inside the handler that caused it. Only
/// sendReply, currentDirectoryChanged and makeImageFromPixels have no default.
class TerminalDelegate {
public:
    virtual ~TerminalDelegate() = default;

    virtual void cursorBecameVisible(Terminal&) {}
    virtual void cursorBecameHidden(Terminal&) {}
    virtual void titleChanged(Terminal&, const std::string& /*title*/) {}
    virtual void iconTitleChanged(Terminal&, const std::string& /*title*/) {}
    // An empty result is also what TerminalHostDelegate gives once its host is detached, so the
    // caller must cope with no answer.
    virtual std::optional<Bytes> handleWindowOperation(Terminal&,
                                                       const WindowManipulationCommand&) {
        return std::nullopt;
    }
    virtual void terminalResized(Terminal&) {}
    virtual void sendReply(Terminal&, ByteSpan bytes) = 0;
    virtual void viewOriginScrolled(Terminal&, std::int64_t /*yDisp*/) {}
    virtual void didLineFeed(Terminal&) {}
    virtual void activeBufferChanged(Terminal&) {}
    virtual void synchronizedOutputChanged(Terminal&, bool /*active*/) {}
    virtual void ringBell(Terminal&) {}
    virtual void requestRedraw(Terminal&) {}
    virtual bool trustsHostProcess(Terminal&) { return true; }
    virtual std::optional<std::pair<int, int>> cellPixelSize(Terminal&) { return std::nullopt; }
    virtual void mouseTrackingChanged(Terminal&) {}
    virtual void cursorShapeChanged(Terminal&, CursorStyle) {}
    virtual void currentDirectoryChanged(Terminal&) = 0;
    virtual void currentDocumentChanged(Terminal&) {}
    virtual void paletteChanged(Terminal&, std::optional<int> /*index*/) {}
    // The default keeps the new colour in the source terminal. An override should call it first,
    // as TerminalHostDelegate does, or the terminal's stored colour goes stale.
    virtual void defaultForegroundChanged(Terminal& source, const Color& color);
    virtual void defaultBackgroundChanged(Terminal& source, const Color& color);
    virtual void cursorColorChanged(Terminal& source, const std::optional<Color>& color);
    virtual std::pair<Color, Color> currentColors(Terminal& source);
    virtual void osc1337Content(Terminal&, ByteSpan) {}
    virtual void copyToClipboard(Terminal&, const Bytes&) {}
    virtual std::optional<Bytes> readClipboard(Terminal&) { return std::nullopt; }
    virtual void postNotification(Terminal&, const std::string&, const std::string&) {}
    virtual void progressReportChanged(Terminal&, const ProgressReport&) {}
    // The pixels come by value so that an override can move the buffer onward without copying it.
    virtual void makeImageFromPixels(Terminal&, Bytes pixels, int width, int height) = 0;
    virtual void makeImageFromData(Terminal&, const Bytes&, ImageSizeRequest, ImageSizeRequest,
                                   bool /*preserveAspectRatio*/) {}
};

} // namespace brisel
