#pragma once

#include <cstdint>
#include <string>

#include <base/error.h>

namespace nerim {

enum class NerimTransportErrorKind {
    truncatedStream,
    native,
    cannotCreateStream,
    cancelled,
    timedOut,
    portRefused,
    backendUnavailable,
    untrustedPeer,
};

// Stream and connection failures of the transport; what() is the text the user sees.
class NerimTransportError : public Error<NerimTransportErrorKind, NerimTransportError> {
public:
    static NerimTransportError truncatedStream(std::int64_t expected, std::int64_t available);
    static NerimTransportError native(std::string message);
    static NerimTransportError cannotCreateStream();
    static NerimTransportError cancelled();
    static NerimTransportError timedOut();
    // A time limit of its own, with a text that says which one passed.
    static NerimTransportError timedOut(std::string text);
    // Nothing listens on the host's UDP port: it answered the connect with port unreachable.
    static NerimTransportError portRefused();
    static NerimTransportError backendUnavailable();
    static NerimTransportError untrustedPeer();

    std::int64_t expected() const noexcept { return expected_; }     // truncatedStream
    std::int64_t available() const noexcept { return available_; }   // truncatedStream
    const std::string& message() const noexcept { return message_; } // native

private:
    NerimTransportError(Kind kind, std::string text) : Error(kind, std::move(text)) {}

    std::string message_;
    std::int64_t expected_ = 0;
    std::int64_t available_ = 0;
};

} // namespace nerim
