/*
 * Times the span between construction and destruction of a scoped object, which parse() holds for
 * one call, and logs it as a single line; with profiling off, both ends return after testing a
 * flag.
 */
#include "parser/parser_profile.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include <terminal/model/log.h>

namespace brisel {

bool ParserProfileInterval::enabled() {
    static const bool on = [] {
        const char* value = std::getenv("BRISEL_PROFILE");
        return value != nullptr && std::strcmp(value, "1") == 0;
    }();
    return on;
}

ParserProfileInterval::ParserProfileInterval(std::size_t bytes) : active(enabled()), bytes(bytes) {
    if (!active) {
        return;
    }
    // Relaxed order is enough: the counter has to hand out distinct numbers, and no other data is
    // published through it.
    static std::atomic<std::uint64_t> nextIdentifier{1};
    identifier = nextIdentifier.fetch_add(1, std::memory_order_relaxed);
    start = std::chrono::steady_clock::now();
}

ParserProfileInterval::~ParserProfileInterval() {
    if (!active) {
        return;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now() - start);
    logLine(LogStream::standardError,
            "[ParserProfile] Parser.Parse id=" + std::to_string(identifier) +
                " bytes=" + std::to_string(bytes) + " ns=" + std::to_string(elapsed.count()));
}

} // namespace brisel
