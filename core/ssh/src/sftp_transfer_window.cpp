/*
 * Matches replies to outstanding blocks and turns completions that arrive in any order into one
 * gapless count from offset 0.
 */
#include "sftp_transfer_window.h"

namespace nerim::detail {

std::optional<SFTPBlock> SFTPTransferWindow::take(std::uint32_t id) {
    auto found = outstanding_.find(id);
    if (found == outstanding_.end()) {
        return std::nullopt;
    }
    const auto block = found->second;
    outstanding_.erase(found);
    return block;
}

bool SFTPTransferWindow::complete(std::uint64_t offset, std::uint64_t count) {
    if (count == 0) {
        return false;
    }
    doneAhead_[offset] = count;
    const auto before = contiguous_;
    // With blocks of 65,536 bytes, completing offset 65,536 first leaves contiguous_ at 0;
    // completing offset 0 then walks both entries and moves it to 131,072.
    for (auto next = doneAhead_.find(contiguous_); next != doneAhead_.end();
         next = doneAhead_.find(contiguous_)) {
        contiguous_ += next->second;
        doneAhead_.erase(next);
    }
    return contiguous_ != before;
}

void SFTPTransferWindow::fail(std::uint64_t offset, std::exception_ptr error) {
    if (!failure_ || offset < failureOffset_) {
        failure_ = std::move(error);
        failureOffset_ = offset;
    }
}

} // namespace nerim::detail
