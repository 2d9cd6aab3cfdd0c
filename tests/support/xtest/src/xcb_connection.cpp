#include <thread>

#include <xcb/xcb.h>

#include <support/xcb_connection.h>

namespace nerim::test {

void XcbDisconnect::operator()(xcb_connection_t* connection) const noexcept {
    xcb_disconnect(connection);
}

XcbConnection connectPatiently(const std::string& display, std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        // xcb_connect returns a connection object even when it failed; it must still be freed.
        XcbConnection connection(xcb_connect(display.c_str(), nullptr));
        if (xcb_connection_has_error(connection.get()) == 0) {
            return connection;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace nerim::test
