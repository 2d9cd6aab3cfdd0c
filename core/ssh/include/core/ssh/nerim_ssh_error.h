#pragma once

#include <exception>
#include <stdexcept>
#include <string>

#include <base/error.h>

namespace nerim {

enum class NerimSSHErrorKind {
    hostKeyChanged,
    unsupportedKey,
    invalidChannel,
    authenticationClosed,
    connectionClosed,
    timedOut,
};

// A failure of the SSH client that the user sees. what() is the text (a localization key, with
// the endpoint appended for hostKeyChanged).
class NerimSSHError : public Error<NerimSSHErrorKind, NerimSSHError> {
public:
    explicit NerimSSHError(Kind kind);
    static NerimSSHError hostKeyChanged(std::string endpoint);

    // The host:port of hostKeyChanged; empty for the other kinds.
    const std::string& endpoint() const noexcept { return endpoint_; }

private:
    NerimSSHError(Kind kind, std::string endpoint);
    std::string endpoint_;
};

// A failure that libssh reported, with libssh's own text (for example a refused key or a
// failed key exchange).
class NerimSSHLibraryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A failure of name lookup or of the TCP connect, with the system's text.
class NerimSSHTransportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace nerim
