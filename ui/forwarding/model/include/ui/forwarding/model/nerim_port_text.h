#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <core/text/port_text.h>

namespace nerim {

// The parsed port when it is acceptable for a rule, i.e. not 0.
std::optional<std::uint16_t> acceptablePort(std::string_view text);

} // namespace nerim
