#pragma once
// The application's terminal view for remote terminals and serial consoles: typed, inserted,
// pasted and dropped text is dropped (and reported) while input is not accepted; the command
// chords are the window's (nerim_terminal_view_keys.h); output while off screen draws nothing
// and coming back on screen redraws everything once; the caret blinks only while it can be seen
// and typed into.
//
// Thread: the GUI thread.
#include <QMetaObject>
#include <functional>
#include <optional>

#include <terminal/view/terminal_view.h>

namespace nerim {

class NerimNativeTerminalView : public brisel::TerminalView {
public:
    explicit NerimNativeTerminalView(
        std::optional<QFont> font = std::nullopt,
        brisel::TerminalOptions options = brisel::TerminalOptions::defaultOptions(),
        brisel::TerminalViewEnvironment environment = {});
    ~NerimNativeTerminalView() override;
    NerimNativeTerminalView(const NerimNativeTerminalView&) = delete;
    NerimNativeTerminalView& operator=(const NerimNativeTerminalView&) = delete;

    bool acceptsUserInput() const { return acceptsUserInput_; }
    void setAcceptsUserInput(bool accepts) { acceptsUserInput_ = accepts; }
    // Called once for each input dropped while input is not accepted.
    void setReadOnlyInputAttempted(std::function<void()> attempted) {
        readOnlyInputAttempted_ = std::move(attempted);
    }

    bool admitsCommittedText(brisel::TextOrigin origin) override;
    void setHasFocus(bool focused) override;
    void cursorStyleChanged(brisel::CursorStyle style) override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool acceptsUserInput_ = true;
    std::function<void()> readOnlyInputAttempted_ = [] {};
    QMetaObject::Connection focusWindowConnection_;
};

} // namespace nerim
