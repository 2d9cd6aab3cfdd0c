#pragma once
// The device's side of a serial line in a GUI test: what the code under test wrote to the other
// end, read while the GUI's own events are processed. Header only: the test links Qt Core.
// Threads: the GUI thread.
#include <QCoreApplication>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <support/socat_pair.h>

namespace nerim::test {

// The far end of a socat pair, read and written by the test.
class DeviceEnd {
public:
    explicit DeviceEnd(const std::string& path) : fd_(openDeviceEnd(path)) {}
    ~DeviceEnd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    DeviceEnd(const DeviceEnd&) = delete;
    DeviceEnd& operator=(const DeviceEnd&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    void write(std::string_view bytes) const {
        while (!bytes.empty()) {
            const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
            ASSERT_GT(written, 0);
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
    }
    // What arrived within the GUI's own event processing, until `enough` holds or the deadline.
    std::string readUntil(const std::function<bool(const std::string&)>& enough,
                          int timeoutMs = 20'000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!enough(received_) && std::chrono::steady_clock::now() < deadline) {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 10) > 0 && (ready.revents & POLLIN) != 0) {
                char buffer[4096];
                const ssize_t count = ::read(fd_, buffer, sizeof buffer);
                if (count > 0) {
                    received_.append(buffer, static_cast<std::size_t>(count));
                }
            }
            QCoreApplication::processEvents();
        }
        return received_;
    }
    std::string readAtLeast(std::size_t count) {
        return readUntil([count](const std::string& got) { return got.size() >= count; });
    }

private:
    int fd_;
    std::string received_;
};

} // namespace nerim::test
