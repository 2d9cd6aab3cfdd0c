/*
 * Holds a stream's bytes in both directions as deques of whole vectors, so push and append move a
 * buffer in without copying it. ReceiveQueue copies bytes out and drops a piece once it is used
 * up. SendBuffer keeps a chunk until it is wholly acknowledged, with acknowledged <= sent <=
 * written throughout.
 */
#include "stream_buffers.h"

#include <algorithm>
#include <cassert>

namespace nerim::quic {

void ReceiveQueue::push(std::vector<std::uint8_t> bytes) {
    if (bytes.empty()) {
        return;
    }
    size_ += bytes.size();
    pieces_.push_back(std::move(bytes));
}

std::vector<std::uint8_t> ReceiveQueue::take(std::size_t most) {
    const std::size_t want = std::min(most, size_);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(want);
    while (bytes.size() < want) {
        const auto& front = pieces_.front();
        // With pieces of 5 and 4 bytes and front_taken_ at 3, take(4) copies 2 bytes from the
        // first, drops it, copies 2 from the second and leaves front_taken_ at 2.
        const std::size_t step = std::min(want - bytes.size(), front.size() - front_taken_);
        const auto from = front.begin() + static_cast<std::ptrdiff_t>(front_taken_);
        bytes.insert(bytes.end(), from, from + static_cast<std::ptrdiff_t>(step));
        front_taken_ += step;
        if (front_taken_ == front.size()) {
            pieces_.pop_front();
            front_taken_ = 0;
        }
    }
    size_ -= want;
    return bytes;
}

void ReceiveQueue::clear() {
    pieces_.clear();
    front_taken_ = 0;
    size_ = 0;
}

void SendBuffer::append(std::vector<std::uint8_t> bytes) {
    if (bytes.empty()) {
        return;
    }
    const std::uint64_t length = bytes.size();
    chunks_.push_back({written_, std::move(bytes)});
    written_ += length;
}

std::span<const std::uint8_t> SendBuffer::next_unsent() const {
    for (const auto& chunk : chunks_) {
        if (chunk.offset + chunk.bytes.size() > sent_) {
            return std::span(chunk.bytes).subspan(static_cast<std::size_t>(sent_ - chunk.offset));
        }
    }
    return {};
}

void SendBuffer::mark_sent(std::uint64_t count) {
    assert(count <= unsent());
    sent_ += std::min(count, unsent());
}

void SendBuffer::acknowledge(std::uint64_t end) {
    acknowledged_ = std::max(acknowledged_, std::min(end, sent_));
    while (!chunks_.empty() &&
           chunks_.front().offset + chunks_.front().bytes.size() <= acknowledged_) {
        chunks_.pop_front();
    }
}

void SendBuffer::discard() {
    chunks_.clear();
    // Raising both marks to written_ brings unsent() and unacknowledged() to 0, while offsets of
    // the stream never run backwards.
    sent_ = written_;
    acknowledged_ = written_;
}

} // namespace nerim::quic
