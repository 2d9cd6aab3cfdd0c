#include "parser/parser_profile.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
    std::fprintf(stderr, "[ParserProfile] Parser.Parse id=%llu bytes=%zu ns=%lld\n",
                 static_cast<unsigned long long>(identifier), bytes,
                 static_cast<long long>(elapsed.count()));
}

} // namespace brisel
