#pragma once
// Which chords a terminal view of the application leaves to its window: the window's commands
// (quit, reload, the sidebar) and the view's own edit and find keys, decided by the command key
// table alone, so that every terminal view (local shell, serial, Nerim, SSH) treats them alike.
//
// Thread: the GUI thread.

namespace brisel {
class TerminalView;
}

namespace nerim {

// Makes the view leave every command chord to the window's shortcuts and never encode one for
// the program (Ctrl+Shift+S would reach the shell as XOFF); once, when the view is made.
void useNerimWindowKeys(brisel::TerminalView& view);

} // namespace nerim
