#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace nerim {

// A port text as the editor reads it: ASCII digits, optionally after one "+", with nothing
// trimmed (a blank anywhere fails); empty, a lone sign or above 65535 fails. A "-" parses only
// before zeros and gives 0. Any thread.
std::optional<std::uint16_t> parsePortText(std::string_view text);

// The parsed port when it is acceptable for a rule, i.e. not 0.
std::optional<std::uint16_t> acceptablePort(std::string_view text);

} // namespace nerim
