#pragma once

#include <cstdint>
#include <span>

#include <protocol/shared_row.h>

namespace nerim::terminal::v2 {
class State;
class HistoryPage;
class HistoryPageRequest;
} // namespace nerim::terminal::v2

namespace nerim {

// Checks of the semantic terminal state that the replica, the state renderer and the
// emulator's import rely on: what passes here needs no further bounds check downstream.
// Each operation returns when its argument is acceptable and otherwise throws
// NerimTerminalStateV2ValidationError (case invalid) with the message of the first failed
// check. Pure functions: safe on any thread.
namespace NerimTerminalStateV2Validator {

void validateState(const nerim::terminal::v2::State& state);

// The same checks of a state held as its fields plus each screen's rows apart, as the replicas
// keep it: `metadata` gives everything but the included rows (its own are not looked at).
//
// With `carried`, rows flagged there are the same objects as rows of `validatedBase`, a state
// that passed these checks; when this state is at least as wide and defines every style and
// hyperlink id the base did, they would pass again and their cells are not walked.
struct CarriedRows {
    const nerim::terminal::v2::State& validatedBase;
    std::span<const std::uint8_t> primary;   // one flag per primary row; empty: none
    std::span<const std::uint8_t> alternate; // one flag per alternate row; empty: none
};
void validateStateRows(const nerim::terminal::v2::State& metadata,
                       std::span<const NerimSharedRow> primaryRows,
                       std::span<const NerimSharedRow> alternateRows,
                       const CarriedRows* carried = nullptr);

// validateState, then every screen must be exactly its viewport.
void validateLiveViewportState(const nerim::terminal::v2::State& state);
void validateLiveViewportStateRows(const nerim::terminal::v2::State& metadata,
                                   std::span<const NerimSharedRow> primaryRows,
                                   std::span<const NerimSharedRow> alternateRows);

void validateHistoryPage(const nerim::terminal::v2::HistoryPage& page);

void validateHistoryRequest(const nerim::terminal::v2::HistoryPageRequest& request);

} // namespace NerimTerminalStateV2Validator

} // namespace nerim
