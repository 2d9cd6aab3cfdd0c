#pragma once
// A connection to an X display, closed when dropped, and the patient connect that the test
// displays need: on a loaded machine this Xvfb refuses a connect now and then (EAGAIN or a
// reset), most often one that closely follows a client's disconnect.
// Thread: one owner thread.
#include <chrono>
#include <memory>
#include <string>

struct xcb_connection_t;

namespace nerim::test {

struct XcbDisconnect {
    void operator()(xcb_connection_t* connection) const noexcept;
};

using XcbConnection = std::unique_ptr<xcb_connection_t, XcbDisconnect>;

/// Tries every 50 ms for up to `patience`; null when the display refused every try.
XcbConnection connectPatiently(const std::string& display, std::chrono::milliseconds patience);

} // namespace nerim::test
