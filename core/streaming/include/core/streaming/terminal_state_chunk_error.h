#pragma once

#include <string>

#include <base/error.h>

namespace nerim {

enum class NerimTerminalStateChunkErrorKind { invalid };

// A chunk of a state, diff or history-page transfer that breaks the transfer's rules.
class NerimTerminalStateChunkError
    : public Error<NerimTerminalStateChunkErrorKind, NerimTerminalStateChunkError> {
public:
    static NerimTerminalStateChunkError invalid(std::string message) {
        return {Kind::invalid, std::move(message)};
    }

    const std::string& message() const noexcept { return text(); }

private:
    NerimTerminalStateChunkError(Kind kind, std::string message)
        : Error(kind, std::move(message)) {}
};

// A reassembled payload that is no well-formed message of its kind.
class NerimTerminalPayloadDecodingError : public Error<void, NerimTerminalPayloadDecodingError> {
public:
    explicit NerimTerminalPayloadDecodingError(std::string message) : Error(std::move(message)) {}
};

} // namespace nerim
