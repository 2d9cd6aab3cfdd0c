#pragma once

#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>

namespace nerim::test {

// Bytes from hexadecimal text such as "0A 00 1a"; spaces are ignored.
inline std::string bytes(std::string_view hexText) {
    std::string out;
    int high = -1;
    for (char c : hexText) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            continue;
        }
        const int value = std::isdigit(static_cast<unsigned char>(c))
                              ? c - '0'
                              : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        if (high < 0) {
            high = value;
        } else {
            out.push_back(static_cast<char>(high * 16 + value));
            high = -1;
        }
    }
    return out;
}

inline std::string hex(std::string_view data) {
    std::string out;
    char buffer[4];
    for (unsigned char c : data) {
        std::snprintf(buffer, sizeof buffer, "%02X ", c);
        out += buffer;
    }
    if (!out.empty()) {
        out.pop_back();
    }
    return out;
}

// A canonical UUID text used as workspace, terminal or mapping id.
inline constexpr std::string_view workspaceID = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline constexpr std::string_view terminalID = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

} // namespace nerim::test
