#pragma once

#include <string>
#include <string_view>

namespace nerim::detail {

// The NFC form of UTF-8 text; input that ICU cannot read comes back unchanged.
[[nodiscard]] std::string nfc(std::string_view text);

// Whether the text is already in NFC (pure ASCII always is).
[[nodiscard]] bool isNFC(std::string_view text);

} // namespace nerim::detail
