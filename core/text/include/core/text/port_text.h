#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace nerim {

// A port as typed: ASCII digits, optionally after one "+", with nothing trimmed (a blank
// anywhere fails); empty, a lone sign or above 65535 fails. A "-" parses only before zeros and
// gives 0. Leading zeros are allowed. Any thread.
std::optional<std::uint16_t> parsePortText(std::string_view text);

} // namespace nerim
