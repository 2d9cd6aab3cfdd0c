/*
 * Plays key events into an X server through the XTEST extension, sets the input focus and looks up
 * windows, all over one connection. If that connection could not be made, the methods do nothing
 * and the lookup finds nothing.
 */
#include <chrono>
#include <cstdint>
#include <cstdlib>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <support/x_windows.h>
#include <support/xcb_reply.h>
#include <support/xtest_keyboard.h>

namespace nerim::test {

// A loaded server refuses a connect now and then: keep trying for a while.
XTestKeyboard::XTestKeyboard(const std::string& display)
    : connection_(connectPatiently(display, std::chrono::seconds(20))) {}

// An X keycode is the evdev code plus 8: 30 goes out as 38. The sum must fit one byte, so 247 is
// the highest usable code.
void XTestKeyboard::fake(int type, int evdevCode) {
    if (connection_ == nullptr) {
        return;
    }
    xcb_test_fake_input(connection_.get(), static_cast<std::uint8_t>(type),
                        static_cast<std::uint8_t>(evdevCode + 8), XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                        0);
    // xcb buffers requests; without the flush the event could stay in this process.
    xcb_flush(connection_.get());
}

void XTestKeyboard::press(int evdevCode) {
    fake(XCB_KEY_PRESS, evdevCode);
}

void XTestKeyboard::release(int evdevCode) {
    fake(XCB_KEY_RELEASE, evdevCode);
}

// Held keys go down in the given order and come up in reverse, around the tapped key.
void XTestKeyboard::tap(int evdevCode, const std::vector<int>& held) {
    for (const int key : held) {
        press(key);
    }
    press(evdevCode);
    release(evdevCode);
    for (auto key = held.rbegin(); key != held.rend(); ++key) {
        release(*key);
    }
    sync();
}

void XTestKeyboard::sync() {
    if (connection_ == nullptr) {
        return;
    }
    // The answer itself says nothing: it comes after every request sent before it.
    const XcbReply<xcb_get_input_focus_reply_t> answer(xcb_get_input_focus_reply(
        connection_.get(), xcb_get_input_focus(connection_.get()), nullptr));
}

void XTestKeyboard::focus(std::uint32_t window) {
    if (connection_ == nullptr) {
        return;
    }
    // If the window stops being viewable, the focus reverts to the pointer root.
    xcb_set_input_focus(connection_.get(), XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    sync();
}

std::optional<std::uint32_t> XTestKeyboard::findWindow(const std::string& name) {
    if (connection_ == nullptr) {
        return std::nullopt;
    }
    return findWindowByClass(connection_.get(), name);
}

} // namespace nerim::test
