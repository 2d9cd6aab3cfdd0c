/*
 * Keeps what connectPatiently() returns for as long as the guard lives.
 */
#include <support/display_ready.h>

namespace nerim::test {

HeldDisplay::HeldDisplay(const std::string& display, std::chrono::milliseconds patience)
    : connection_(connectPatiently(display, patience)) {}

} // namespace nerim::test
