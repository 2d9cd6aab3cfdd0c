#pragma once
// The terminal view of a local shell: dropped files reach the shell as quoted paths, output
// while off screen only updates the emulator, coming back on screen redraws everything, and
// the caret blinks only while the view has focus in the active window; the command chords are
// the window's (nerim_terminal_view_keys.h).
//
// Thread: the GUI thread.
#include <QMetaObject>
#include <optional>
#include <string>
#include <vector>

#include <terminal/view/local_process_terminal_view.h>
#include <ui/presentation/nerim_view_on_screen.h>

class QMimeData;

namespace nerim {

class NerimLocalProcessTerminalView : public brisel::LocalProcessTerminalView {
public:
    static constexpr int caretBlinkDurationMs = nerimCaretBlinkDurationMs;

    explicit NerimLocalProcessTerminalView(
        std::optional<QFont> font = std::nullopt,
        brisel::TerminalOptions options = brisel::TerminalOptions::defaultOptions(),
        brisel::TerminalViewEnvironment environment = {});
    ~NerimLocalProcessTerminalView() override;

    /// Stops the blink at full opacity, then blinks again only for a blinking style (the given
    /// one, else the emulator's) while the view is on screen and has focus in the active window.
    void refreshCaretBlink(std::optional<brisel::CursorStyle> style = std::nullopt);

    void setHasFocus(bool focused) override;
    void cursorStyleChanged(brisel::CursorStyle style) override;

    /// The local files of a drag, each path's bytes as the URL encodes them, in order; empty
    /// when the data holds no URL list or any URL is not a local file.
    static std::vector<std::string> droppedFilePaths(const QMimeData& data);

protected:
    void dataReceived(std::span<const std::uint8_t> slice) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void cameOnScreen();

    QMetaObject::Connection focusWindowConnection_;
};

} // namespace nerim
