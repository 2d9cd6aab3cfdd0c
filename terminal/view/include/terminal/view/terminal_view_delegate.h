#pragma once
// What a terminal view tells its owner. The view holds its delegate weakly and skips a call
// once the owner is gone (a query then yields nothing). Every call comes on the GUI thread with
// the view as its source.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <terminal/emulator/parser_types.h>

namespace brisel {

class TerminalView;

class TerminalViewDelegate {
public:
    virtual ~TerminalViewDelegate() = default;

    /// Instrumentation: the phases of each wheel event before it is handled.
    virtual void scrollWheelPhase(TerminalView&, int /*phase*/, int /*momentumPhase*/) {}
    /// Instrumentation: what the wheel handling computed.
    virtual void scrollWheelDelta(TerminalView&, bool /*precise*/, int /*lines*/,
                                  double /*rawDelta*/) {}
    /// Just before (false) and after (true) each CPU draw pass; never for GPU frames.
    virtual void drawPass(TerminalView&, bool /*completed*/) {}
    virtual void sizeChanged(TerminalView&, int /*cols*/, int /*rows*/) {}
    virtual void titleChanged(TerminalView&, const std::string& /*title*/) {}
    virtual void currentDirectoryChanged(TerminalView&,
                                         const std::optional<std::string>& /*directory*/) {}
    /// Bytes for the program.
    virtual void send(TerminalView& source, ByteSpan bytes) = 0;
    /// The view origin moved; 0 ... 1 of the scrollback.
    virtual void scrolled(TerminalView&, double /*position*/) {}
    virtual void openLink(TerminalView&, const std::string& /*link*/,
                          const std::map<std::string, std::string>& /*parameters*/) {}
    /// The bell rang with a style that includes sound; by default the desktop's beep.
    virtual void ringBell(TerminalView& source);
    virtual void copyToClipboard(TerminalView&, const Bytes& /*content*/) {}
    virtual std::optional<Bytes> readClipboard(TerminalView&) { return std::nullopt; }
    /// OSC 1337 content that is not an inline file, unchanged.
    virtual void osc1337Content(TerminalView&, ByteSpan /*content*/) {}
    /// The first and last changed screen row of a display pass (only with notifyUpdateChanges).
    virtual void rangeChanged(TerminalView&, std::int64_t /*startRow*/, std::int64_t /*endRow*/) {}
};

} // namespace brisel
