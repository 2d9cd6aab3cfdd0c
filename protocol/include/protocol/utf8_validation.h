#pragma once

#include <string_view>

namespace nerim::detail {

// Well-formed UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
[[nodiscard]] bool isValidUTF8(std::string_view text) noexcept;

[[nodiscard]] bool isASCII(std::string_view text) noexcept;

} // namespace nerim::detail
