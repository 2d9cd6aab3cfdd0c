// The UDP socket's batched send and receive, with segmentation offload and without: every
// packet of a batch arrives whole and in order, whatever the runs of equal sizes, and a
// coalesced receive splits back into the datagrams that were sent.
#include <chrono>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <udp_socket.h>

#include <support/case_names.h>

namespace nerim::quic {
namespace {

using nerim::test::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it by ADL

using Bytes = std::vector<std::uint8_t>;

Bytes packet(std::size_t size, std::uint8_t fill) {
    Bytes bytes(size, fill);
    bytes[0] = static_cast<std::uint8_t>(size & 0xFF); // tells packets of one fill apart
    return bytes;
}

// Everything that arrives within the wait, split into datagrams the way the connection does.
std::vector<Bytes> receive_all(const UdpSocket& socket, std::size_t expected) {
    std::vector<Bytes> received;
    std::vector<std::uint8_t> buffer(65'536);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (received.size() < expected && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{socket.fd(), POLLIN, 0};
        ::poll(&ready, 1, 100);
        engine::SocketAddress from;
        for (auto got = socket.receive(buffer, from); got.size >= 0;
             got = socket.receive(buffer, from)) {
            const auto size = static_cast<std::size_t>(got.size);
            for (std::size_t at = 0; at < size; at += got.segment) {
                const std::size_t piece = std::min(got.segment, size - at);
                received.emplace_back(buffer.begin() + static_cast<std::ptrdiff_t>(at),
                                      buffer.begin() + static_cast<std::ptrdiff_t>(at + piece));
            }
        }
    }
    return received;
}

struct Batch {
    std::string name;
    std::vector<std::size_t> sizes;
};

class UdpSocketBatches : public ::testing::TestWithParam<std::tuple<Batch, bool>> {};

TEST_P(UdpSocketBatches, EveryPacketArrivesWholeAndInOrder) {
    const auto& [batch, offload] = GetParam();
    auto bound_sender = UdpSocket::bind_any(AF_INET, offload);
    auto bound_receiver = UdpSocket::bind_any(AF_INET, offload);
    ASSERT_TRUE(std::holds_alternative<UdpSocket>(bound_sender));
    ASSERT_TRUE(std::holds_alternative<UdpSocket>(bound_receiver));
    auto& sender = std::get<UdpSocket>(bound_sender);
    auto& receiver = std::get<UdpSocket>(bound_receiver);
    if (!offload) {
        EXPECT_FALSE(sender.send_offload());
        EXPECT_FALSE(receiver.receive_offload());
    }
    engine::SocketAddress to = receiver.local();
    reinterpret_cast<sockaddr_in*>(&to.storage)->sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    std::vector<Bytes> sent;
    sent.reserve(batch.sizes.size());
    for (std::size_t i = 0; i < batch.sizes.size(); ++i) {
        sent.push_back(packet(batch.sizes[i], static_cast<std::uint8_t>(i)));
    }
    std::vector<std::span<const std::uint8_t>> spans(sent.begin(), sent.end());
    sender.send_all(spans, to);
    const auto received = receive_all(receiver, sent.size());
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, UdpSocketBatches,
    ::testing::Combine(
        ::testing::Values(Batch{"One", {1200}},
                          Batch{"EqualRun", std::vector<std::size_t>(40, 1252)},
                          Batch{"ShortLastOfRun", {1200, 1200, 1200, 700, 1200, 1200, 300}},
                          Batch{"ShortFirst", {500, 1200, 1200}},
                          Batch{"LongerAfterShorter", {800, 1200, 1200, 1400}},
                          // More than fit one segmented send (65,000 bytes): the batch goes
                          // in several, and still within the receiver's default buffer.
                          Batch{"BeyondOneSend", std::vector<std::size_t>(60, 1452)}),
        ::testing::Bool()),
    [](const auto& info) {
        return std::get<0>(info.param).name +
               (std::get<1>(info.param) ? "WithOffload" : "WithoutOffload");
    });

} // namespace
} // namespace nerim::quic
