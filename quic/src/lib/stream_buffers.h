#pragma once

// The byte buffers of one stream: what the QUIC layer delivered and the reader has not taken,
// and what the writer handed over and the peer has not acknowledged. Value types without
// locks. Thread: the I/O loop of the stream's connection.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace nerim::quic {

// Received bytes in stream order, taken by reads of any size, and whether the peer's
// finish came.
class ReceiveQueue {
public:
    void push(std::vector<std::uint8_t> bytes);
    // Up to `most` bytes from the front, in order; fewer when fewer are queued.
    std::vector<std::uint8_t> take(std::size_t most);
    // Drops what is queued; the finish stays.
    void clear();
    void mark_finished() { finished_ = true; }

    std::size_t size() const { return size_; }
    bool finished() const { return finished_; }

private:
    std::deque<std::vector<std::uint8_t>> pieces_; // none empty
    std::size_t front_taken_ = 0;                  // bytes of pieces_.front() already taken
    std::size_t size_ = 0;
    bool finished_ = false;
};

// Written bytes at stream offsets [acknowledged, written): those from `sent` on wait to be
// offered to the QUIC layer, all of them until the peer acknowledges them.
class SendBuffer {
public:
    void append(std::vector<std::uint8_t> bytes);
    // The unsent bytes that lie together in memory, from sent(); empty when all went out.
    // Valid until the next change.
    std::span<const std::uint8_t> next_unsent() const;
    // `count` more bytes went out; at most unsent().
    void mark_sent(std::uint64_t count);
    // The peer acknowledged the stream up to `end`; bytes never sent cannot be, so the end is
    // taken at most up to sent(). A lower end than before changes nothing.
    void acknowledge(std::uint64_t end);
    // The stream is gone: the bytes are dropped and none waits for acknowledgement any more.
    void discard();

    std::uint64_t written() const { return written_; }
    std::uint64_t sent() const { return sent_; }
    std::uint64_t acknowledged() const { return acknowledged_; }
    std::uint64_t unsent() const { return written_ - sent_; }
    std::uint64_t unacknowledged() const { return written_ - acknowledged_; }

private:
    struct Chunk {
        std::uint64_t offset;
        std::vector<std::uint8_t> bytes;
    };
    std::deque<Chunk> chunks_; // from the first not wholly acknowledged one on, none empty
    std::uint64_t written_ = 0;
    std::uint64_t sent_ = 0;
    std::uint64_t acknowledged_ = 0;
};

} // namespace nerim::quic
