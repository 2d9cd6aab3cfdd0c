#pragma once

#include <exception>
#include <string>

namespace nerim {

// The one error of the negotiation: case `invalid` with a lower-case English message.
class NerimProtocolNegotiationError : public std::exception {
public:
    enum class Kind { invalid };

    static NerimProtocolNegotiationError invalid(std::string message);

    Kind kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

    friend bool operator==(const NerimProtocolNegotiationError& a,
                           const NerimProtocolNegotiationError& b) {
        return a.kind_ == b.kind_ && a.message_ == b.message_;
    }

private:
    NerimProtocolNegotiationError(Kind kind, std::string message);

    Kind kind_;
    std::string message_;
};

} // namespace nerim
