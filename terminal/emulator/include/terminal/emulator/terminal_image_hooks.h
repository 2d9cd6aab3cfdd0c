#pragma once

#include <memory>

#include <terminal/emulator/parser_types.h>

namespace brisel {

class Terminal;

/// Where the inline-image code plugs into the emulator: the sixel DCS consumer and the kitty
/// graphics command entry. The terminal works without one (both are then ignored).
/// Thread: the terminal's.
class TerminalImageHooks {
public:
    virtual ~TerminalImageHooks() = default;
    /// A consumer of one sixel string, bound to the terminal without owning it.
    virtual std::unique_ptr<DcsHandler> makeSixelHandler(Terminal& terminal) = 0;
    /// One kitty graphics command: the bytes after the APC 'G'.
    virtual void handleKittyGraphicsCommand(Terminal& terminal, ByteSpan payload) = 0;
    /// Every line image and stored kitty image is dropped (erase of the display, full reset).
    virtual void removeAllImages(Terminal&) {}
    /// Lines of the active screen that carry images moved: placements follow their lines.
    virtual void linesMoved(Terminal&) {}
    /// The alternate screen was entered or left (or cleared): images that only it referenced
    /// may be freed.
    virtual void pruneAlternateScreenImages(Terminal&) {}
};

} // namespace brisel
