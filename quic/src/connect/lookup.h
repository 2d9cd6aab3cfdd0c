#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <quic/testing.h>

#include "../lib/engine/quic_link.h"

namespace nerim::quic {

inline constexpr unsigned most_lookups = 4;

struct LookupFailure {
    std::string text;
};

// Name lookups running on the blocking pool, process-wide.
std::atomic<unsigned>& lookups_in_flight();

// Blocking: resolves host and port with the test lookup when it answers, else with the system
// resolver.
std::variant<std::vector<engine::SocketAddress>, LookupFailure>
lookup_addresses(const std::string& host, std::uint16_t port, const testing::TestLookup& test);

} // namespace nerim::quic
