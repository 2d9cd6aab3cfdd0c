#pragma once

#include <exception>
#include <string>

namespace nerim {

// The failure of the semantic terminal state's validator, and of the replica and diff applier
// that build on it. One case, `invalid`, with a lower-case English message.
class NerimTerminalStateV2ValidationError : public std::exception {
public:
    enum class Kind { invalid };

    static NerimTerminalStateV2ValidationError invalid(std::string message);

    Kind kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

    friend bool operator==(const NerimTerminalStateV2ValidationError& a,
                           const NerimTerminalStateV2ValidationError& b) {
        return a.kind_ == b.kind_ && a.message_ == b.message_;
    }

private:
    NerimTerminalStateV2ValidationError(Kind kind, std::string message);

    Kind kind_;
    std::string message_;
};

} // namespace nerim
