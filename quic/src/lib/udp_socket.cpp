/*
 * Moves QUIC packets through one non-blocking UDP socket and treats a failed send as packet loss.
 * bind_any creates the descriptor, learns the local address and finds out which kernel offloads
 * work. send_all groups packets into runs and hands each run to the kernel as one message, or goes
 * through send_each when segmentation is off or refused. receive is the counterpart and reports
 * the segment size by which a coalesced buffer is to be split. ICMP errors take a path of their
 * own: report_errors makes the kernel queue them, and take_port_unreachable then reads that queue.
 */
#include "udp_socket.h"

#include <cerrno>
#include <cstring>

#include <linux/errqueue.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/uio.h>
#include <unistd.h>

namespace nerim::quic {

namespace {

// The kernel's limits on one segmented send: segments, and bytes of UDP payload.
constexpr std::size_t max_segments = 64;
constexpr std::size_t max_segmented_bytes = 65'000;

// One message of a batch: its packets are consecutive and all of `segment` bytes but the
// last, which may be shorter.
struct Run {
    std::size_t first = 0;
    std::size_t count = 0;
    std::size_t segment = 0;
};

// Packs greedily in the given order and starts a new run when a packet cannot join the last one.
// Sizes 1200, 1200, 700, 1200 give {0, 3, 1200} and {3, 1, 1200}: the 700 may end the first run,
// but nothing may follow it, since the kernel cuts the payload every 1200 bytes.
std::vector<Run> runs_of(const std::vector<std::span<const std::uint8_t>>& packets) {
    std::vector<Run> runs;
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        std::size_t size = packets[i].size();
        bool joins = !runs.empty();
        if (joins) {
            const Run& run = runs.back();
            const bool last_was_short = packets[i - 1].size() < run.segment;
            joins = !last_was_short && size <= run.segment && run.count < max_segments &&
                    bytes + size <= max_segmented_bytes;
        }
        if (!joins) {
            runs.push_back({i, 0, size});
            bytes = 0;
        }
        ++runs.back().count;
        bytes += size;
    }
    return runs;
}

bool same_peer(const engine::SocketAddress& a, const engine::SocketAddress& b) {
    if (a.storage.ss_family != b.storage.ss_family) {
        return false;
    }
    if (a.storage.ss_family == AF_INET) {
        const auto* x = reinterpret_cast<const sockaddr_in*>(&a.storage);
        const auto* y = reinterpret_cast<const sockaddr_in*>(&b.storage);
        return x->sin_port == y->sin_port && x->sin_addr.s_addr == y->sin_addr.s_addr;
    }
    const auto* x = reinterpret_cast<const sockaddr_in6*>(&a.storage);
    const auto* y = reinterpret_cast<const sockaddr_in6*>(&b.storage);
    return x->sin6_port == y->sin6_port &&
           std::memcmp(&x->sin6_addr, &y->sin6_addr, sizeof x->sin6_addr) == 0;
}

} // namespace

// The holder owns the descriptor from the start, so each early return closes it through the
// destructor; the error text is built before that close can change errno.
std::variant<UdpSocket, std::string> UdpSocket::bind_any(int family, bool offload) {
    UdpSocket socket_holder;
    socket_holder.fd_ = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socket_holder.fd_ < 0) {
        return std::string(std::strerror(errno));
    }
    engine::SocketAddress any;
    if (family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(&any.storage);
        in->sin_family = AF_INET;
        any.length = sizeof(sockaddr_in);
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&any.storage);
        in6->sin6_family = AF_INET6;
        any.length = sizeof(sockaddr_in6);
    }
    if (::bind(socket_holder.fd_, any.get(), any.length) != 0) {
        return std::string(std::strerror(errno));
    }
    socket_holder.local_.length = sizeof socket_holder.local_.storage;
    if (::getsockname(socket_holder.fd_, socket_holder.local_.get(),
                      &socket_holder.local_.length) != 0) {
        return std::string(std::strerror(errno));
    }
    if (offload) {
        // Both are optional: a kernel without them leaves the socket as it was.
        int segment = 0;
        socklen_t length = sizeof segment;
        // Only a probe: success means the kernel knows the option. No segment size is set on the
        // socket, since send_all attaches one to each message that needs it.
        socket_holder.send_offload_ =
            ::getsockopt(socket_holder.fd_, SOL_UDP, UDP_SEGMENT, &segment, &length) == 0;
        int on = 1;
        socket_holder.receive_offload_ =
            ::setsockopt(socket_holder.fd_, SOL_UDP, UDP_GRO, &on, sizeof on) == 0;
    }
    return socket_holder;
}

// Closes the held descriptor before taking the other's and leaves -1 behind, so that one object at
// a time owns it. Without the self check, a self-move would close the descriptor and then keep its
// stale number.
UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
        local_ = other.local_;
        send_offload_ = other.send_offload_;
        receive_offload_ = other.receive_offload_;
    }
    return *this;
}

UdpSocket::~UdpSocket() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void UdpSocket::send_to(std::span<const std::uint8_t> packet,
                        const engine::SocketAddress& to) const {
    // Loss is QUIC's business: a failed send is a lost packet.
    [[maybe_unused]] auto sent =
        ::sendto(fd_, packet.data(), packet.size(), MSG_DONTWAIT, to.get(), to.length);
}

void UdpSocket::send_all(const std::vector<std::span<const std::uint8_t>>& packets,
                         const engine::SocketAddress& to) const {
    if (!send_offload_ || packets.size() < 2) {
        send_each(packets, to);
        return;
    }
    const std::vector<Run> runs = runs_of(packets);
    // The messages point into `vectors` and `controls`, so both get their full size here and must
    // not grow before the last sendmmsg.
    std::vector<iovec> vectors(packets.size());
    std::vector<mmsghdr> messages(runs.size());
    constexpr std::size_t control_size = CMSG_SPACE(sizeof(std::uint16_t));
    std::vector<std::uint8_t> controls(runs.size() * control_size);
    for (std::size_t i = 0; i < packets.size(); ++i) {
        vectors[i].iov_base = const_cast<std::uint8_t*>(packets[i].data());
        vectors[i].iov_len = packets[i].size();
    }
    for (std::size_t r = 0; r < runs.size(); ++r) {
        auto& header = messages[r].msg_hdr;
        messages[r] = {};
        header.msg_name = const_cast<sockaddr*>(to.get());
        header.msg_namelen = to.length;
        header.msg_iov = &vectors[runs[r].first];
        header.msg_iovlen = runs[r].count;
        // A lone packet needs no segment size; its control length stays 0, by which the error
        // branch below tells plain messages from segmented ones.
        if (runs[r].count < 2) {
            continue;
        }
        header.msg_control = controls.data() + r * control_size;
        header.msg_controllen = control_size;
        cmsghdr* control = CMSG_FIRSTHDR(&header);
        control->cmsg_level = SOL_UDP;
        control->cmsg_type = UDP_SEGMENT;
        control->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
        // Fits 16 bits: a run of two or more packets holds at most 65,000 bytes in all.
        const auto segment = static_cast<std::uint16_t>(runs[r].segment);
        std::memcpy(CMSG_DATA(control), &segment, sizeof segment);
    }
    std::size_t done = 0;
    while (done < messages.size()) {
        int sent = ::sendmmsg(fd_, messages.data() + done,
                              static_cast<unsigned int>(messages.size() - done), MSG_DONTWAIT);
        if (sent > 0) {
            // The kernel may accept fewer messages than offered; the count is of messages, not
            // packets, and the loop resumes at the first one not taken.
            done += static_cast<std::size_t>(sent);
            continue;
        }
        // sendmmsg returns an error only when the first message offered fails, so errno belongs to
        // messages[done]. Segmentation is blamed only if that message carried a segment size.
        if (sent < 0 &&
            (errno == EIO || errno == EINVAL || errno == EOPNOTSUPP || errno == ENOPROTOOPT) &&
            messages[done].msg_hdr.msg_controllen > 0) {
            // The device or the route does not segment: the rest leaves one packet a message.
            send_offload_ = false;
            // Turns the message index back into a packet index, so runs that already left are not
            // repeated: with runs of 3 and 2 packets and done at 1, the rest starts at packet 3.
            std::vector<std::span<const std::uint8_t>> rest(
                packets.begin() + static_cast<std::ptrdiff_t>(runs[done].first), packets.end());
            send_each(rest, to);
        }
        return; // otherwise the rest is lost; QUIC recovers
    }
}

void UdpSocket::send_each(const std::vector<std::span<const std::uint8_t>>& packets,
                          const engine::SocketAddress& to) const {
    std::vector<iovec> vectors(packets.size());
    std::vector<mmsghdr> messages(packets.size());
    for (std::size_t i = 0; i < packets.size(); ++i) {
        vectors[i].iov_base = const_cast<std::uint8_t*>(packets[i].data());
        vectors[i].iov_len = packets[i].size();
        messages[i] = {};
        messages[i].msg_hdr.msg_name = const_cast<sockaddr*>(to.get());
        messages[i].msg_hdr.msg_namelen = to.length;
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    std::size_t done = 0;
    while (done < messages.size()) {
        int sent = ::sendmmsg(fd_, messages.data() + done,
                              static_cast<unsigned int>(messages.size() - done), MSG_DONTWAIT);
        if (sent <= 0) {
            return; // the rest is lost; QUIC recovers
        }
        done += static_cast<std::size_t>(sent);
    }
}

ReceivedBytes UdpSocket::receive(std::span<std::uint8_t> buffer,
                                 engine::SocketAddress& from) const {
    from.length = sizeof from.storage;
    iovec vector{buffer.data(), buffer.size()};
    // Room for one int, the type in which the kernel reports the coalesced segment size; the
    // alignment is what access through cmsghdr needs.
    alignas(cmsghdr) std::uint8_t control[CMSG_SPACE(sizeof(int))];
    msghdr header{};
    header.msg_name = from.get();
    header.msg_namelen = from.length;
    header.msg_iov = &vector;
    header.msg_iovlen = 1;
    if (receive_offload_) {
        header.msg_control = control;
        header.msg_controllen = sizeof control;
    }
    ReceivedBytes received;
    received.size = ::recvmsg(fd_, &header, MSG_DONTWAIT);
    from.length = header.msg_namelen;
    if (received.size < 0) {
        // These three mean that nothing could be read just now; any other errno marks a pending
        // socket error.
        received.error_pending = errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
        return received;
    }
    // Assumes a single datagram until a UDP_GRO message says otherwise. A size of 3000 with a
    // segment of 1200 stands for datagrams of 1200, 1200 and 600 bytes.
    received.segment = static_cast<std::size_t>(received.size);
    if (!receive_offload_) {
        return received;
    }
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO) {
            int segment = 0;
            std::memcpy(&segment, CMSG_DATA(c), sizeof segment);
            if (segment > 0) {
                received.segment = static_cast<std::size_t>(segment);
            }
        }
    }
    return received;
}

void UdpSocket::report_errors() const {
    int on = 1;
    if (local_.storage.ss_family == AF_INET6) {
        ::setsockopt(fd_, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on);
    } else {
        ::setsockopt(fd_, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    }
}

// Takes up to 64 reports per call and keeps going after a match, so that later reports leave the
// queue too. For a queued error the kernel fills the name with the destination of the packet that
// caused it, which is why that address is compared with `peer`.
bool UdpSocket::take_port_unreachable(const engine::SocketAddress& peer) const {
    bool unreachable = false;
    // Bounded: the queue holds at most what the socket's receive buffer takes.
    for (int i = 0; i < 64; ++i) {
        engine::SocketAddress offender;
        std::uint8_t payload[64];
        iovec vector{payload, sizeof payload};
        alignas(cmsghdr) std::uint8_t control[512];
        msghdr header{};
        header.msg_name = offender.get();
        header.msg_namelen = sizeof offender.storage;
        header.msg_iov = &vector;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        if (::recvmsg(fd_, &header, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) {
            break;
        }
        offender.length = header.msg_namelen;
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
            const bool report = (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR) ||
                                (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_RECVERR);
            if (!report) {
                continue;
            }
            sock_extended_err error{};
            std::memcpy(&error, CMSG_DATA(c), sizeof error);
            // Errors the local host raised itself have another origin and do not count as an
            // answer from the network.
            const bool icmp =
                error.ee_origin == SO_EE_ORIGIN_ICMP || error.ee_origin == SO_EE_ORIGIN_ICMP6;
            if (icmp && error.ee_errno == ECONNREFUSED && same_peer(offender, peer)) {
                unreachable = true;
            }
        }
    }
    return unreachable;
}

} // namespace nerim::quic
