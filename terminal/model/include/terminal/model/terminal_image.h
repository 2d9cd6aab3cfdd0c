#pragma once

// An image placed on a terminal row. The screen model only stores and counts them.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace brisel {

class TerminalImage {
public:
    TerminalImage() : serial_(nextSerial()) {}
    virtual ~TerminalImage() = default;
    // A copy is another image with its own serial.
    TerminalImage(const TerminalImage&) : serial_(nextSerial()) {}
    TerminalImage& operator=(const TerminalImage&) { return *this; }

    /// Never reused in the process: caches key on it rather than on an address.
    std::uint64_t serial() const { return serial_; }
    virtual int pixelWidth() const = 0;
    virtual int pixelHeight() const = 0;
    virtual int col() const = 0;
    virtual void setCol(int col) = 0;
    /// Whether a later image over it leaves it in place (layered images, such as kitty
    /// placements with their z-index); other images are replaced by one that covers them.
    virtual bool staysUnderNewImages() const { return false; }

private:
    static std::uint64_t nextSerial() {
        static std::atomic<std::uint64_t> counter{0};
        return ++counter;
    }
    std::uint64_t serial_;
};

using TerminalImageList = std::vector<std::shared_ptr<TerminalImage>>;

} // namespace brisel
