/*
 * Sends a line and its newline to stdout or stderr in one fwrite call, then flushes.
 */
#include <cstdio>
#include <string>

#include <terminal/model/log.h>

namespace brisel {

void logLine(LogStream stream, std::string_view line) {
    std::FILE* out = stream == LogStream::standardError ? stderr : stdout;
    std::string text(line);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
}

} // namespace brisel
