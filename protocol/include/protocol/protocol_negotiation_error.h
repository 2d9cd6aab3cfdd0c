#pragma once

#include <string>

#include <base/error.h>

namespace nerim {

enum class NerimProtocolNegotiationErrorKind { invalid };

// The one error of the negotiation: case `invalid` with a lower-case English message.
class NerimProtocolNegotiationError
    : public Error<NerimProtocolNegotiationErrorKind, NerimProtocolNegotiationError> {
public:
    static NerimProtocolNegotiationError invalid(std::string message) {
        return {Kind::invalid, std::move(message)};
    }

    const std::string& message() const noexcept { return text(); }

private:
    NerimProtocolNegotiationError(Kind kind, std::string message)
        : Error(kind, std::move(message)) {}
};

} // namespace nerim
