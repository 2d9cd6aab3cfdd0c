#pragma once

#include <string>
#include <string_view>

namespace nerim {

// `bytes` as UTF-8 text, each maximal ill-formed subpart replaced by one U+FFFD.
[[nodiscard]] std::string decodeUTF8Lossy(std::string_view bytes);

} // namespace nerim
