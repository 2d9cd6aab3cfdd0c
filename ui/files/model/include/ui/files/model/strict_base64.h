#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nerim::files_detail {

// Standard alphabet with "=" padding, no line breaks.
std::string base64Encode(std::string_view bytes);

// The exact inverse of base64Encode: a length that is not a multiple of four, a character
// outside the alphabet, misplaced or missing padding, or unused bits that are not zero give
// nothing. (The identity library's decoder is lenient on purpose, for key files.)
std::optional<std::string> base64DecodeStrict(std::string_view text);

} // namespace nerim::files_detail
