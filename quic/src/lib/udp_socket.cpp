#include "udp_socket.h"

#include <cerrno>
#include <cstring>

#include <netinet/in.h>
#include <sys/uio.h>
#include <unistd.h>

namespace nerim::quic {

std::variant<UdpSocket, std::string> UdpSocket::bind_any(int family) {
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
    return socket_holder;
}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
        local_ = other.local_;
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

std::ptrdiff_t UdpSocket::receive(std::span<std::uint8_t> buffer,
                                  engine::SocketAddress& from) const {
    from.length = sizeof from.storage;
    return ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT, from.get(), &from.length);
}

} // namespace nerim::quic
