#pragma once

#include <algorithm>

#include <terminal/emulator/parser_types.h>

namespace brisel {

/// The count of a control function: the first parameter, 0 read as 1.
inline int countParam(const Params& p, std::size_t index = 0) {
    const std::int64_t v = index < p.size() ? p[index] : 0;
    return v == 0 ? 1 : static_cast<int>(v);
}

/// A parameter as given (0 when absent).
inline int param(const Params& p, std::size_t index) {
    return index < p.size() ? static_cast<int>(p[index]) : 0;
}

} // namespace brisel
