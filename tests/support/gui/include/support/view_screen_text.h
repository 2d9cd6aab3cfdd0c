#pragma once
// What a terminal view's active screen shows, as text, for tests that wait for a program's
// output. Header only: the test that includes it links the terminal view.
// Threads: the GUI thread.
#include <string>

#include <terminal/emulator/screen_reader.h>
#include <terminal/view/terminal_view.h>

namespace nerim::test {

// The rows of the view's active screen, trailing blanks dropped, each ending in "\n".
inline std::string viewScreenText(brisel::TerminalView& view) {
    std::string text;
    const brisel::ScreenReader screen = view.emulator().screen();
    for (int row = 0; row < screen.rows(); ++row) {
        text += screen.screenRow(row).line.text(brisel::TrimRight::yes) + "\n";
    }
    return text;
}

inline bool viewShows(brisel::TerminalView& view, const std::string& text) {
    return viewScreenText(view).find(text) != std::string::npos;
}

} // namespace nerim::test
