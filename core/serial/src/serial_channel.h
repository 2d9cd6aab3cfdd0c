#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/strand.hpp>

#include <core/serial/serial_device.h>

namespace nerim {

// The open descriptor of a connection with its read buffer and queue of writes. Handlers of its
// operations hold it strongly, so it outlives its connection until they have run.
// Strand only (the connection's).
class SerialChannel {
public:
    static constexpr std::size_t readSize = 64 * 1024;

    SerialChannel(const asio::strand<asio::any_io_executor>& strand, UniqueFd fd);
    SerialChannel(const SerialChannel&) = delete;
    SerialChannel& operator=(const SerialChannel&) = delete;

    asio::posix::stream_descriptor& descriptor() { return descriptor_; }
    std::array<std::uint8_t, readSize>& readBuffer() { return readBuffer_; }

    // Writes in call order; the front one is in progress while `writing`.
    std::deque<std::vector<std::uint8_t>>& writes() { return writes_; }
    bool writing = false;

    // Cancels pending operations, discards pending output and closes the descriptor.
    void stop();

private:
    asio::posix::stream_descriptor descriptor_;
    std::array<std::uint8_t, readSize> readBuffer_{};
    std::deque<std::vector<std::uint8_t>> writes_;
};

} // namespace nerim
