#pragma once

#include <protocol/shared_messages.h>

namespace nerim {

// A state that has passed the state validator; the replica installs it without validating
// again. Only validate() and the chunk assembler's result make one.
class NerimValidatedTerminalState {
public:
    // Runs the state validator; throws NerimTerminalStateV2ValidationError.
    [[nodiscard]] static NerimValidatedTerminalState validate(SharedTerminalState state);
    // For a state that the caller has just validated itself.
    [[nodiscard]] static NerimValidatedTerminalState alreadyValidated(SharedTerminalState state) {
        return NerimValidatedTerminalState(std::move(state));
    }

    const SharedTerminalState& state() const noexcept { return state_; }

    friend bool operator==(const NerimValidatedTerminalState&,
                           const NerimValidatedTerminalState&) = default;

private:
    explicit NerimValidatedTerminalState(SharedTerminalState state) : state_(std::move(state)) {}

    SharedTerminalState state_;
};

} // namespace nerim
