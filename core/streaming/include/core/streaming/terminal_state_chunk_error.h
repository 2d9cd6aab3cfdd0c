#pragma once

#include <exception>
#include <string>

namespace nerim {

// A chunk of a state, diff or history-page transfer that breaks the transfer's rules.
class NerimTerminalStateChunkError : public std::exception {
public:
    enum class Kind { invalid };

    static NerimTerminalStateChunkError invalid(std::string message) {
        return NerimTerminalStateChunkError(std::move(message));
    }

    Kind kind() const noexcept { return Kind::invalid; }
    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

    friend bool operator==(const NerimTerminalStateChunkError& a,
                           const NerimTerminalStateChunkError& b) {
        return a.message_ == b.message_;
    }

private:
    explicit NerimTerminalStateChunkError(std::string message) : message_(std::move(message)) {}

    std::string message_;
};

// A reassembled payload that is no well-formed message of its kind.
class NerimTerminalPayloadDecodingError : public std::exception {
public:
    explicit NerimTerminalPayloadDecodingError(std::string message)
        : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

} // namespace nerim
