/*
 * Builds the transport errors, pairing each kind with its text, so that callers can branch on the
 * kind and show the text. Truncation and native errors also keep their details in fields.
 */
#include <core/client/nerim_transport_error.h>

namespace nerim {

// An expected 8 with 3 available reads "QUIC stream ended with 3 bytes available; expected 8". The
// counts are stored as well, because a reader of terminal events tells a normal end by an
// available count of 0.
NerimTransportError NerimTransportError::truncatedStream(std::int64_t expected,
                                                         std::int64_t available) {
    // The available count comes first in the text.
    NerimTransportError error(Kind::truncatedStream,
                              "QUIC stream ended with " + std::to_string(available) +
                                  " bytes available; expected " + std::to_string(expected));
    error.expected_ = expected;
    error.available_ = available;
    return error;
}

NerimTransportError NerimTransportError::native(std::string message) {
    NerimTransportError error(Kind::native, "Vessa: " + message);
    // The field keeps the library's text without the prefix; the move comes after the prefixed
    // text was built from it.
    error.message_ = std::move(message);
    return error;
}

NerimTransportError NerimTransportError::cannotCreateStream() {
    return {Kind::cannotCreateStream, "failed to create a QUIC stream"};
}

NerimTransportError NerimTransportError::cancelled() {
    return {Kind::cancelled, "QUIC connection was cancelled"};
}

NerimTransportError NerimTransportError::timedOut() {
    return {Kind::timedOut, "QUIC connection setup timed out"};
}

// Same kind as the fixed-text overload, so handlers that look at the kind treat both alike.
NerimTransportError NerimTransportError::timedOut(std::string text) {
    return {Kind::timedOut, std::move(text)};
}

NerimTransportError NerimTransportError::portRefused() {
    return {Kind::portRefused, "QUIC connection refused: nothing listens on the host's UDP port"};
}

NerimTransportError NerimTransportError::backendUnavailable() {
    return {Kind::backendUnavailable,
            "the QUIC-library transport is not part of this build; configure it with CMake "
            "(CMakeLists.txt) with the nerim_quic target enabled"};
}

NerimTransportError NerimTransportError::untrustedPeer() {
    return {Kind::untrustedPeer, "QUIC peer certificate was not trusted"};
}

} // namespace nerim
