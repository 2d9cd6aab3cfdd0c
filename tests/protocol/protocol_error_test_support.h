#pragma once

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <protocol/nerim_protocol_error.h>

namespace nerim::test {

// The text of the NerimProtocolError that `operation` throws, "(no error)" when it returns.
inline std::string protocolErrorText(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const NerimProtocolError& error) {
        return error.what();
    }
    return "(no error)";
}

inline std::string unexpected(const std::string& sentence) {
    return "unexpected Nerim message: " + sentence;
}

} // namespace nerim::test
