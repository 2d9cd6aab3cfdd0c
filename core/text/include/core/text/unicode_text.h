#pragma once

#include <string>
#include <string_view>

namespace nerim {

// The NFC form of UTF-8 text (ill-formed input comes back unchanged).
std::string nfcNormalized(std::string_view text);

// Whether two UTF-8 texts are canonically equivalent ("é" precomposed equals "e" + U+0301).
bool canonicallyEqual(std::string_view a, std::string_view b);

// The text without the white space and line breaks (Unicode White_Space) at both ends.
std::string trimmedWhitespace(std::string_view text);

} // namespace nerim
