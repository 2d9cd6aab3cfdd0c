/*
 * Turns a correct state, diff or history page into one with a chosen defect, in place. There is
 * one overload per message kind, and a fault may touch several fields so that the message stays
 * consistent apart from the intended defect.
 */
#include "streaming_faults.h"

#include <algorithm>

namespace nerim::test {

namespace {

constexpr std::uint32_t oversizedExtent = 100'000;

std::string otherEpoch(std::string epoch) {
    if (epoch.empty()) {
        epoch.assign(16, '\0');
    }
    // XOR with a non-zero value always changes the byte, so the result differs from the input. An
    // empty epoch is filled first because there must be a byte to change.
    epoch[0] = static_cast<char>(epoch[0] ^ 0xA5);
    return epoch;
}

} // namespace

void applyContentFault(terminal::v2::State& state, ContentFault fault) {
    switch (fault) {
    case ContentFault::wrongEpoch:
        state.set_epoch(otherEpoch(state.epoch()));
        break;
    case ContentFault::oversizedDimensions:
        state.set_rows(oversizedExtent);
        state.set_cols(oversizedExtent);
        break;
    case ContentFault::none:
    case ContentFault::missingBaseGeneration:
        break;
    }
}

void applyContentFault(v1::TerminalStateDiff& diff, ContentFault fault) {
    switch (fault) {
    case ContentFault::wrongEpoch:
        diff.set_epoch(otherEpoch(diff.epoch()));
        // Reads the epoch just changed above, so both places agree.
        diff.mutable_target_metadata()->set_epoch(diff.epoch());
        break;
    case ContentFault::missingBaseGeneration: {
        // A base the client never received: one past the one it holds.
        diff.set_base_generation(diff.base_generation() + 1);
        // Keeps the target newer than the moved base: base 4 and target 5 become base 5 and target
        // 6.
        diff.set_target_generation(std::max(diff.target_generation(), diff.base_generation() + 1));
        diff.mutable_target_metadata()->set_generation(diff.target_generation());
        break;
    }
    case ContentFault::oversizedDimensions:
        diff.mutable_target_metadata()->set_rows(oversizedExtent);
        diff.mutable_target_metadata()->set_cols(oversizedExtent);
        break;
    case ContentFault::none:
        break;
    }
}

void applyContentFault(terminal::v2::HistoryPage& page, ContentFault fault) {
    switch (fault) {
    case ContentFault::wrongEpoch:
        page.set_epoch(otherEpoch(page.epoch()));
        break;
    case ContentFault::oversizedDimensions:
        page.set_cols(oversizedExtent);
        break;
    case ContentFault::none:
    case ContentFault::missingBaseGeneration:
        break;
    }
}

} // namespace nerim::test
