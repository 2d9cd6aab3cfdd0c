#include <thread>

#include <xcb/xcb.h>

#include <support/display_ready.h>

namespace nerim::test {

HeldDisplay::HeldDisplay(const std::string& display, std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(connection) == 0) {
            connection_ = connection;
            return;
        }
        xcb_disconnect(connection);
        if (std::chrono::steady_clock::now() >= deadline) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

HeldDisplay::~HeldDisplay() {
    if (connection_ != nullptr) {
        xcb_disconnect(connection_);
    }
}

} // namespace nerim::test
