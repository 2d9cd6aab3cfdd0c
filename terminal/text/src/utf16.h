#pragma once

#include <string>

namespace brisel {

/// Appends `text` as UTF-16; returns the number of units appended.
int appendUtf16(std::u16string& out, const std::u32string& text);

} // namespace brisel
