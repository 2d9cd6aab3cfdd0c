/*
 * Turns address literals and resolver results into the socket addresses a connect will try. A
 * literal is parsed directly into an address with its port. A list is cut to a bounded prefix,
 * brought to one form per address, split by family without duplicates and then interleaved, so
 * that one unreachable family cannot hold back the other.
 */
#include "candidates.h"

#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace nerim::quic {

namespace {

constexpr std::size_t addresses_looked_at = 64;
constexpr std::size_t most_candidates = 8;

engine::SocketAddress unmapped(const engine::SocketAddress& address) {
    if (address.get()->sa_family != AF_INET6) {
        return address;
    }
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address.storage);
    if (!IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
        return address;
    }
    engine::SocketAddress v4;
    auto* in = reinterpret_cast<sockaddr_in*>(&v4.storage);
    in->sin_family = AF_INET;
    in->sin_port = in6->sin6_port;
    std::memcpy(&in->sin_addr, in6->sin6_addr.s6_addr + 12, 4);
    v4.length = sizeof(sockaddr_in);
    return v4;
}

// Compares the meaningful fields only, so padding in the storage cannot make equal addresses
// differ. The scope id counts because one link-local address can exist on several interfaces.
bool same(const engine::SocketAddress& a, const engine::SocketAddress& b) {
    if (a.get()->sa_family != b.get()->sa_family) {
        return false;
    }
    if (a.get()->sa_family == AF_INET) {
        const auto* x = reinterpret_cast<const sockaddr_in*>(&a.storage);
        const auto* y = reinterpret_cast<const sockaddr_in*>(&b.storage);
        return x->sin_port == y->sin_port && x->sin_addr.s_addr == y->sin_addr.s_addr;
    }
    const auto* x = reinterpret_cast<const sockaddr_in6*>(&a.storage);
    const auto* y = reinterpret_cast<const sockaddr_in6*>(&b.storage);
    return x->sin6_port == y->sin6_port && x->sin6_flowinfo == y->sin6_flowinfo &&
           x->sin6_scope_id == y->sin6_scope_id &&
           std::memcmp(&x->sin6_addr, &y->sin6_addr, sizeof x->sin6_addr) == 0;
}

} // namespace

std::optional<engine::SocketAddress> parse_address_literal(const std::string& host,
                                                           std::uint16_t port) {
    engine::SocketAddress address;
    auto* in = reinterpret_cast<sockaddr_in*>(&address.storage);
    // Only a full dotted quad passes; a short form such as 127.1 yields nothing here.
    if (inet_pton(AF_INET, host.c_str(), &in->sin_addr) == 1) {
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        address.length = sizeof(sockaddr_in);
        return address;
    }
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
    if (inet_pton(AF_INET6, host.c_str(), &in6->sin6_addr) == 1) {
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        address.length = sizeof(sockaddr_in6);
        return address;
    }
    return std::nullopt;
}

std::vector<engine::SocketAddress> order_candidates(const std::vector<engine::SocketAddress>& all) {
    std::vector<engine::SocketAddress> first_family;
    std::vector<engine::SocketAddress> other_family;
    int first = AF_INET;
    std::size_t looked_at = 0;
    for (const auto& original : all) {
        if (looked_at++ == addresses_looked_at) {
            break;
        }
        // Unmapping comes before the family is read, so a mapped address is grouped with, and
        // compared to, plain IPv4.
        auto address = unmapped(original);
        if (looked_at == 1) {
            first = address.get()->sa_family;
        }
        auto& list = address.get()->sa_family == first ? first_family : other_family;
        // Each list may grow to the full 8, since the other family may turn out empty.
        if (list.size() >= most_candidates) {
            continue;
        }
        bool duplicate = false;
        for (const auto& kept : list) {
            duplicate = duplicate || same(kept, address);
        }
        if (!duplicate) {
            list.push_back(address);
        }
    }
    // With A and B of IPv4 and C of IPv6, the input A, B, C gives A, C, B. Once one list runs out,
    // the rest of the other follows in its own order.
    std::vector<engine::SocketAddress> ordered;
    for (std::size_t i = 0;
         ordered.size() < most_candidates && (i < first_family.size() || i < other_family.size());
         ++i) {
        if (i < first_family.size()) {
            ordered.push_back(first_family[i]);
        }
        if (i < other_family.size() && ordered.size() < most_candidates) {
            ordered.push_back(other_family[i]);
        }
    }
    return ordered;
}

} // namespace nerim::quic
