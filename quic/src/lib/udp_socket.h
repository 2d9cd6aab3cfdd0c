#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/quic_link.h"

namespace nerim::quic {

// What one receive took from the socket: `size` bytes that are one datagram, or, when the
// kernel coalesced several (receive offload), datagrams of `segment` bytes each, the last
// one possibly shorter.
struct ReceivedBytes {
    std::ptrdiff_t size = -1;   // negative: nothing was waiting
    std::size_t segment = 0;    // the datagram size; equals size for a single datagram
    bool error_pending = false; // with no bytes: the kernel reported an error instead
};

// An unconnected, non-blocking UDP socket bound to the any-address of one family,
// so ICMP errors never end an attempt early; a connection may still ask for them
// (report_errors) to learn that its peer's port is closed. Where the kernel offers them, and
// unless `offload` is off, runs of equal-sized packets leave as one segmented send (UDP_SEGMENT)
// and arriving datagrams may come coalesced (UDP_GRO); a kernel or device that refuses a
// segmented send turns it off for the socket and the packets leave one per message.
// Thread: I/O loop.
class UdpSocket {
public:
    static std::variant<UdpSocket, std::string> bind_any(int family, bool offload = true);
    UdpSocket() = default;
    UdpSocket(UdpSocket&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)), local_(other.local_),
          send_offload_(other.send_offload_), receive_offload_(other.receive_offload_) {}
    UdpSocket& operator=(UdpSocket&& other) noexcept;
    ~UdpSocket();

    int fd() const { return fd_; }
    const engine::SocketAddress& local() const { return local_; }
    void send_to(std::span<const std::uint8_t> packet, const engine::SocketAddress& to) const;
    // Sends several packets to one address with as few system calls as possible.
    void send_all(const std::vector<std::span<const std::uint8_t>>& packets,
                  const engine::SocketAddress& to) const;
    // One datagram, or several of one size coalesced by the kernel.
    ReceivedBytes receive(std::span<std::uint8_t> buffer, engine::SocketAddress& from) const;
    // From now on the kernel queues the ICMP errors of what this socket sends.
    void report_errors() const;
    // Empties the error queue; true when it held a closed-port report for `peer`.
    bool take_port_unreachable(const engine::SocketAddress& peer) const;
    bool send_offload() const { return send_offload_; }
    bool receive_offload() const { return receive_offload_; }

private:
    void send_each(const std::vector<std::span<const std::uint8_t>>& packets,
                   const engine::SocketAddress& to) const;

    int fd_ = -1;
    engine::SocketAddress local_;
    mutable bool send_offload_ = false; // cleared for good by a refused segmented send
    bool receive_offload_ = false;
};

} // namespace nerim::quic
