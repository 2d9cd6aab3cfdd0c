#pragma once

#include <optional>
#include <string>
#include <vector>

#include "../lib/engine/quic_link.h"

namespace nerim::quic {

// A bare IPv4 or IPv6 literal (no brackets, no zone) with the port, or nothing.
std::optional<engine::SocketAddress> parse_address_literal(const std::string& host,
                                                           std::uint16_t port);

// At most 8 candidates from the first 64 addresses: IPv4-mapped addresses become
// IPv4, duplicates go, and the families alternate starting with the first seen.
std::vector<engine::SocketAddress> order_candidates(const std::vector<engine::SocketAddress>& all);

} // namespace nerim::quic
