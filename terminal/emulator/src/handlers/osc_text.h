#pragma once

// Text checks and base64 of the operating-system command payloads.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <terminal/emulator/parser_types.h>

namespace brisel::osc {

inline std::string_view asText(ByteSpan bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool isAscii(std::string_view text);
/// Well-formed UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool isUtf8(std::string_view text);
/// Parts between separators, empty ones kept.
std::vector<std::string_view> split(std::string_view text, char separator);
/// A decimal number of at most 18 digits with an optional sign; none for anything else.
std::optional<std::int64_t> decimal(std::string_view text, bool allowSign);

/// Standard alphabet, padded, no line breaks.
std::string base64Encode(const Bytes& bytes);
/// Strict: a multiple of four characters of the standard alphabet with correct padding only.
std::optional<Bytes> base64Decode(std::string_view text);

} // namespace brisel::osc
