#pragma once

#include <string>

#include <terminal/emulator/parser_types.h>

namespace brisel {

/// A list written the way the debug lines show it: [], [63] or [1, 2].
std::string bracketedList(ByteSpan values);
std::string bracketedList(const Params& values);

/// One line to standard output, flushed so that it interleaves with other output in order.
void writeDebugLine(const std::string& line);

} // namespace brisel
