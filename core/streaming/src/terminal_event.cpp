/*
 * Wraps a terminal state as validated only after the validator has returned, and finds the state
 * inside an event.
 */
#include <core/streaming/terminal_event.h>
#include <protocol/terminal_state_v2_validator.h>

namespace nerim {

NerimValidatedTerminalState NerimValidatedTerminalState::validate(SharedTerminalState state) {
    NerimTerminalStateV2Validator::validateState(state.fields());
    return NerimValidatedTerminalState(std::move(state));
}

// Null for events without a full state. The pointer refers into the event and is valid only while
// that lives unchanged.
const SharedTerminalState* stateOf(const NerimTerminalEvent& event) noexcept {
    if (const auto* semantic = std::get_if<NerimTerminalEvents::SemanticState>(&event)) {
        return &semantic->state;
    }
    if (const auto* validated = std::get_if<NerimTerminalEvents::ValidatedSemanticState>(&event)) {
        return &validated->state.state();
    }
    return nullptr;
}

} // namespace nerim
