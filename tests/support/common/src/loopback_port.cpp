#include <fstream>
#include <random>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <support/loopback_port.h>

namespace nerim::test {
namespace {

// The first port the kernel hands out for outgoing connections and for bind(0).
int ephemeralPortsStart() {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    return range >> low && low > 20000 ? low : 32768;
}

bool bindsOnLoopback(int type, std::uint16_t port) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

} // namespace

// Below the ephemeral range, so that no outgoing connection of a parallel test takes the port
// before the peer binds it, and at random, so that parallel tests rarely pick one port.
std::uint16_t freeLoopbackPort(LoopbackProtocol protocol) {
    const int type = protocol == LoopbackProtocol::tcp ? SOCK_STREAM : SOCK_DGRAM;
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<int> ports(20000, ephemeralPortsStart() - 1);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto port = static_cast<std::uint16_t>(ports(random));
        if (bindsOnLoopback(type, port)) {
            return port;
        }
    }
    return 0;
}

} // namespace nerim::test
