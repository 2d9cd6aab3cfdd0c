#pragma once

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

// validateState, then every screen must be exactly its viewport.
void validateLiveViewportState(const nerim::terminal::v2::State& state);

void validateHistoryPage(const nerim::terminal::v2::HistoryPage& page);

void validateHistoryRequest(const nerim::terminal::v2::HistoryPageRequest& request);

} // namespace NerimTerminalStateV2Validator

} // namespace nerim
