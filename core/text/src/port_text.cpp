/*
 * Reads a decimal port number from text, allowing one leading sign.
 */
#include <core/text/port_text.h>

namespace nerim {

std::optional<std::uint16_t> parsePortText(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Testing after each digit keeps value at or below 655359 here, so long input can't wrap
        // it.
        if (value > 65535) {
            return std::nullopt;
        }
    }
    // "-0" passes as 0; "-1" is refused.
    if (negative && value != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

} // namespace nerim
