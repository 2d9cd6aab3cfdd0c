#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>

namespace nerim::detail {

struct SFTPBlock {
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
};

// The requests of one pipelined transfer that await their replies, the bytes completed in
// offset order, and the first failure in offset order.
// Thread safety: none; the transfer's strand.
class SFTPTransferWindow {
public:
    static constexpr std::size_t maximumOutstanding = 32;
    static constexpr std::uint32_t blockSize = 65'536;

    bool hasRoom() const { return outstanding_.size() < maximumOutstanding; }
    bool empty() const { return outstanding_.empty(); }
    void add(std::uint32_t id, SFTPBlock block) { outstanding_.emplace(id, block); }
    // The block of an outstanding request, which then is no longer outstanding; none for an id
    // that is not outstanding.
    std::optional<SFTPBlock> take(std::uint32_t id);

    // Records that the bytes [offset, offset + count) are done. True when the bytes done from
    // the start without a gap grew.
    bool complete(std::uint64_t offset, std::uint64_t count);
    std::uint64_t contiguous() const { return contiguous_; }

    // Keeps the failure of the lowest offset.
    void fail(std::uint64_t offset, std::exception_ptr error);
    bool failed() const { return failure_ != nullptr; }
    const std::exception_ptr& failure() const { return failure_; }

private:
    std::map<std::uint32_t, SFTPBlock> outstanding_;
    std::map<std::uint64_t, std::uint64_t> doneAhead_; // offset -> count, beyond contiguous_
    std::uint64_t contiguous_ = 0;
    std::exception_ptr failure_;
    std::uint64_t failureOffset_ = 0;
};

} // namespace nerim::detail
