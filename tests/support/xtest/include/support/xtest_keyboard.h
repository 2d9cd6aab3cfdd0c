#pragma once
// Key presses and releases injected into an X display through XTest, by evdev key code (the
// server adds 8 for its key code), delivered to the window with the input focus.
// Thread: one owner thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <support/xcb_connection.h>

namespace nerim::test {

class XTestKeyboard {
public:
    explicit XTestKeyboard(const std::string& display);

    bool connected() const { return connection_ != nullptr; }
    void press(int evdevCode);
    void release(int evdevCode);
    /// Presses the held keys in order, taps the key, releases the held keys in reverse.
    void tap(int evdevCode, const std::vector<int>& held = {});
    /// Returns once the server has handled everything sent so far.
    void sync();
    /// Gives the input focus to `window` (a peer program's, found by its WM_CLASS), so that
    /// the keys go there; no window manager runs on the fixture's display.
    void focus(std::uint32_t window);
    /// A top-level window whose WM_CLASS holds `name`.
    std::optional<std::uint32_t> findWindow(const std::string& name);

private:
    void fake(int type, int evdevCode);
    XcbConnection connection_;
};

} // namespace nerim::test
