#pragma once
// A connection held to an X display while a test makes its own. On a loaded machine this Xvfb
// refuses a connection that follows a client's disconnect closely (EAGAIN or a reset), and
// Qt's xcb platform gives up on the first refusal: the guard keeps trying until the display
// accepts it, and stays connected while Qt connects, so no disconnect of ours comes just
// before Qt's connect.
// Thread: one owner thread.
#include <chrono>
#include <string>

#include <support/xcb_connection.h>

namespace nerim::test {

class HeldDisplay {
public:
    /// Tries every 50 ms for up to `patience`.
    HeldDisplay(const std::string& display, std::chrono::milliseconds patience);

    bool connected() const { return connection_ != nullptr; }

private:
    XcbConnection connection_;
};

} // namespace nerim::test
