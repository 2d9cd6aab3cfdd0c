#pragma once

#include <exception>

namespace nerim {

// Whether `error` is an E (or derives from one).
template <class E>
bool holds(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const E&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace nerim
