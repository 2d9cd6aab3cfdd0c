#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nerim {

// One string literal of a C++ source as the compiler sees it: adjacent literals joined, escapes
// undone, with the line it starts on.
struct SourceLiteral {
    std::string text;
    int line = 0;
};

// Every string literal of `source`, skipping comments and character literals. Raw literals are
// taken as they stand; encoding prefixes (u8, u, U, L) are dropped.
std::vector<SourceLiteral> sourceLiterals(std::string_view source);

// Whether a text holds a Han character or CJK punctuation.
bool holdsChinese(std::string_view text);

} // namespace nerim
