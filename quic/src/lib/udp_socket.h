#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/quic_link.h"

namespace nerim::quic {

// An unconnected, non-blocking UDP socket bound to the any-address of one family,
// so ICMP errors never end an attempt early. Thread: I/O loop.
class UdpSocket {
public:
    static std::variant<UdpSocket, std::string> bind_any(int family);
    UdpSocket() = default;
    UdpSocket(UdpSocket&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)), local_(other.local_) {}
    UdpSocket& operator=(UdpSocket&& other) noexcept;
    ~UdpSocket();

    int fd() const { return fd_; }
    const engine::SocketAddress& local() const { return local_; }
    void send_to(std::span<const std::uint8_t> packet, const engine::SocketAddress& to) const;
    // Sends several packets to one address with as few system calls as possible.
    void send_all(const std::vector<std::span<const std::uint8_t>>& packets,
                  const engine::SocketAddress& to) const;
    // One datagram, or a negative size when none is waiting.
    std::ptrdiff_t receive(std::span<std::uint8_t> buffer, engine::SocketAddress& from) const;

private:
    int fd_ = -1;
    engine::SocketAddress local_;
};

} // namespace nerim::quic
