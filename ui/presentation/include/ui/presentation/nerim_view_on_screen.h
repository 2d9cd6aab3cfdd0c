#pragma once
// What the application's terminal views do as they come on and off screen: one full redraw
// when shown (output meanwhile only updated the emulator), and a caret that blinks only while
// it can be seen and typed into.
//
// Thread: the GUI thread.
#include <optional>

#include <terminal/emulator/terminal_options.h>

namespace brisel {
class TerminalView;
}

namespace nerim {

// The caret's fade: 0.45 s ease-in-out, forth and back.
inline constexpr int nerimCaretBlinkDurationMs = 450;

// Sets the caret's fade to the application's timing; once, when the view is made.
void useNerimCaretBlinkTiming(brisel::TerminalView& view);

// A view in a window and not hidden: shown to the user as far as the view can tell.
bool isViewOnScreen(const brisel::TerminalView& view);

// Stops the blink at full opacity, then blinks again only for a blinking style (the given one,
// else the caret's) while the view is on screen and has focus in the active window. Only the
// caret repaints; nothing runs otherwise.
void refreshCaretBlink(brisel::TerminalView& view,
                       std::optional<brisel::CursorStyle> style = std::nullopt);

// After the view came on screen: one full display (a pass for what was fed meanwhile, then the
// whole screen), then the caret as above.
void redisplayWhenShown(brisel::TerminalView& view);

} // namespace nerim
