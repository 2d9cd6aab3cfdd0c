#include "udp_socket.h"

#include <cerrno>
#include <cstring>

#include <netinet/in.h>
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

std::ptrdiff_t UdpSocket::receive(std::span<std::uint8_t> buffer,
                                  engine::SocketAddress& from) const {
    from.length = sizeof from.storage;
    return ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT, from.get(), &from.length);
}

} // namespace nerim::quic
