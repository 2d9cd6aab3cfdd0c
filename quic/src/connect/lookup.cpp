/*
 * Resolves a host name to socket addresses on the calling thread, asking the test lookup first and
 * getaddrinfo when that yields nothing usable.
 */
#include "lookup.h"

#include <cstring>

#include <netdb.h>

#include "candidates.h"

namespace nerim::quic {

// A function-local static gives the whole process one counter, constructed on first use whichever
// thread comes first.
std::atomic<unsigned>& lookups_in_flight() {
    static std::atomic<unsigned> count{0};
    return count;
}

std::variant<std::vector<engine::SocketAddress>, LookupFailure>
lookup_addresses(const std::string& host, std::uint16_t port, const testing::TestLookup& test) {
    if (test) {
        std::vector<engine::SocketAddress> answer;
        for (const auto& literal : test(host)) {
            // Entries that are not address literals are skipped; if none is left, the system
            // resolver is asked.
            if (auto address = parse_address_literal(literal, port)) {
                answer.push_back(*address);
            }
        }
        if (!answer.empty()) {
            return answer;
        }
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps getaddrinfo from listing an address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    int rv = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (rv != 0) {
        return LookupFailure{gai_strerror(rv)};
    }
    std::vector<engine::SocketAddress> addresses;
    for (addrinfo* it = found; it != nullptr; it = it->ai_next) {
        // The length test bounds the memcpy below.
        if ((it->ai_family != AF_INET && it->ai_family != AF_INET6) ||
            it->ai_addrlen > sizeof(sockaddr_storage)) {
            continue;
        }
        engine::SocketAddress address;
        std::memcpy(&address.storage, it->ai_addr, it->ai_addrlen);
        address.length = it->ai_addrlen;
        addresses.push_back(address);
    }
    freeaddrinfo(found);
    return addresses;
}

} // namespace nerim::quic
