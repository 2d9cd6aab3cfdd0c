#pragma once
// Idle GL buffers by bucket length (4096 times a power of two) for the lists drawn in one
// frame only. A frame takes buffers, lists them in `frameBuffers`, and hands a copy back when
// its fence signals, so a steady stream of frames reuses a few buffers and none is written
// while the GPU may still read it.
//
// Thread: the GUI thread with the context current; `recycle` takes the lock guarding the idle
// lists and may run anywhere.
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include <terminal/render/gl/gl_device.h>

namespace brisel {

class BufferPool {
public:
    static constexpr std::size_t alignment = 256;
    static constexpr std::size_t maxBuffersPerSize = 4;

    explicit BufferPool(std::shared_ptr<GlDevice> device) : device_(std::move(device)) {}

    /// The bucket of a byte length above 0: the length rounded up to 256, then the first
    /// 4096 times a power of two at least that long.
    static std::size_t bucketLength(std::size_t length);
    /// The last idle buffer of that length, else a new one; none when GL refuses.
    SharedGlBuffer dequeue(std::size_t bucket);
    /// Back to the idle lists; a length that already holds four drops the buffer.
    void recycle(const std::vector<SharedGlBuffer>& buffers);
    /// `bytes` at the start of a pooled buffer listed in `frameBuffers`; none for no bytes or
    /// when no buffer can be had.
    SharedGlBuffer upload(std::span<const std::byte> bytes);
    template <class Record>
    SharedGlBuffer upload(const std::vector<Record>& records) {
        return upload(std::as_bytes(std::span(records)));
    }

    std::vector<SharedGlBuffer>& frameBuffers() { return frameBuffers_; }
    std::size_t idleCount(std::size_t length) const;

private:
    std::shared_ptr<GlDevice> device_;
    mutable std::mutex lock_;
    std::map<std::size_t, std::vector<SharedGlBuffer>> available_;
    std::vector<SharedGlBuffer> frameBuffers_;
};

} // namespace brisel
