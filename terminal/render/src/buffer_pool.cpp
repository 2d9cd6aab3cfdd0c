/*
 * Hands out stream buffers in power-of-two sizes and reuses them. An upload takes an idle buffer
 * of its bucket or has the device make one, fills it and notes it in the frame's list; recycling
 * files buffers under their length, where a later request finds them. The lock guards the idle
 * lists.
 */
#include <terminal/render/gl/buffer_pool.h>

namespace brisel {

std::size_t BufferPool::bucketLength(std::size_t length) {
    // Rounding by mask holds only while the alignment is a power of two.
    const std::size_t aligned = (length + alignment - 1) & ~(alignment - 1);
    std::size_t bucket = 4096;
    while (bucket < aligned) {
        bucket *= 2;
    }
    return bucket;
}

SharedGlBuffer BufferPool::dequeue(std::size_t bucket) {
    {
        std::lock_guard guard(lock_);
        const auto it = available_.find(bucket);
        if (it != available_.end() && !it->second.empty()) {
            SharedGlBuffer buffer = std::move(it->second.back());
            it->second.pop_back();
            return buffer;
        }
    }
    // Reached with the lock released, so making a buffer does not block other users of the lists.
    return device_->makeStreamBuffer(bucket);
}

void BufferPool::recycle(const std::vector<SharedGlBuffer>& buffers) {
    std::lock_guard guard(lock_);
    for (const SharedGlBuffer& buffer : buffers) {
        std::vector<SharedGlBuffer>& idle = available_[buffer->length()];
        // A buffer beyond the cap is not kept for reuse.
        if (idle.size() < maxBuffersPerSize) {
            idle.push_back(buffer);
        }
    }
}

SharedGlBuffer BufferPool::upload(std::span<const std::byte> bytes) {
    if (bytes.empty()) {
        return nullptr;
    }
    SharedGlBuffer buffer = dequeue(bucketLength(bytes.size()));
    if (!buffer) {
        return nullptr;
    }
    device_->writeBuffer(*buffer, bytes);
    frameBuffers_.push_back(buffer);
    return buffer;
}

std::size_t BufferPool::idleCount(std::size_t length) const {
    std::lock_guard guard(lock_);
    const auto it = available_.find(length);
    return it == available_.end() ? 0 : it->second.size();
}

} // namespace brisel
