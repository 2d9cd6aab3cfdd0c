/*
 * Turns a transfer's byte counts into a label and a fraction, both treating a total of zero as a
 * case of its own.
 */
#include <algorithm>

#include <ui/files/views/remote_transfer_progress_text.h>
#include <ui/nerim_byte_count.h>

namespace nerim {

std::string remoteTransferProgressText(const NerimLocalization& localization,
                                       std::uint64_t completed, std::uint64_t total) {
    if (total == 0) {
        return localization.text("准备中");
    }
    return nerimByteCountText(localization, completed) + " / " +
           nerimByteCountText(localization, total);
}

double remoteTransferFraction(std::uint64_t completed, std::uint64_t total) {
    if (total == 0) {
        return 0;
    }
    // Capped because completed may exceed the total: 120 of 100 bytes gives 1.0, not 1.2.
    return std::min(1.0, static_cast<double>(completed) / static_cast<double>(total));
}

} // namespace nerim
