/*
 * Accepts port text only when it parses and the number is not zero.
 */
#include <ui/forwarding/model/nerim_port_text.h>

namespace nerim {

std::optional<std::uint16_t> acceptablePort(std::string_view text) {
    auto port = parsePortText(text);
    if (!port || *port == 0) {
        return std::nullopt;
    }
    return port;
}

} // namespace nerim
