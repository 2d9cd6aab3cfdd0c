#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <core/identity/secret_bytes.h>

namespace nerim::identity_detail {

enum class Base64Padding { keep, strip };

std::string base64Encode(std::span<const std::uint8_t> bytes,
                         Base64Padding padding = Base64Padding::keep);

// Standard alphabet; white space between characters is skipped, padding is
// optional. Nothing on any other character or a dangling bit group.
std::optional<SecretBytes> base64Decode(std::string_view text);

} // namespace nerim::identity_detail
