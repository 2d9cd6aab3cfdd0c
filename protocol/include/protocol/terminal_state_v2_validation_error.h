#pragma once

#include <string>

#include <base/error.h>

namespace nerim {

enum class NerimTerminalStateV2ValidationErrorKind { invalid };

// The failure of the semantic terminal state's validator, and of the replica and diff applier
// that build on it. One case, `invalid`, with a lower-case English message.
class NerimTerminalStateV2ValidationError
    : public Error<NerimTerminalStateV2ValidationErrorKind, NerimTerminalStateV2ValidationError> {
public:
    static NerimTerminalStateV2ValidationError invalid(std::string message) {
        return {Kind::invalid, std::move(message)};
    }

    const std::string& message() const noexcept { return text(); }

private:
    NerimTerminalStateV2ValidationError(Kind kind, std::string message)
        : Error(kind, std::move(message)) {}
};

} // namespace nerim
