#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../lib/callback_guard.h"
#include "../lib/registry.h"

namespace nerim::quic {

struct ConnectRequest {
    std::string host;
    std::uint16_t port;
    std::string server_name;
    std::vector<std::uint8_t> alpn;
    std::shared_ptr<ConnectionEntry> entry;
    std::uint64_t id;
    CallbackGuard guard;
};

// Starts the connect task on the I/O loop; it reports exactly once.
void run_connect(ConnectRequest request);

} // namespace nerim::quic
