#pragma once
// Waits until an X display accepts a connection: on a loaded machine a test's first connection
// can be refused for a moment, and Qt's xcb platform gives up on the first refusal.
// Thread: any.
#include <chrono>
#include <string>

namespace nerim::test {

/// Whether `display` (":N") accepted a connection within `patience`, trying every 50 ms.
bool waitForDisplay(const std::string& display, std::chrono::milliseconds patience);

} // namespace nerim::test
