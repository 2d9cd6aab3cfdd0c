#pragma once

#include <string_view>

namespace brisel {

/// Where a diagnostic line of the terminal package goes.
enum class LogStream { standardOutput, standardError };

/// The terminal package's one way out for diagnostics: `line` and a newline, written in one call
/// and flushed, so that lines from the process thread stay whole and keep their order with other
/// output. No sink can be set: the lines are the same ones, on the same streams, that tests and
/// users already read. Safe from any thread.
void logLine(LogStream stream, std::string_view line);

} // namespace brisel
