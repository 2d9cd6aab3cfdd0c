#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace nerim {

// A failure of the SSH client that the user sees. what() is the text (a localization key, with
// the endpoint appended for hostKeyChanged).
class NerimSSHError : public std::exception {
public:
    enum class Kind {
        hostKeyChanged,
        unsupportedKey,
        invalidChannel,
        authenticationClosed,
        connectionClosed,
        timedOut,
    };

    explicit NerimSSHError(Kind kind);
    static NerimSSHError hostKeyChanged(std::string endpoint);

    Kind kind() const noexcept { return kind_; }
    // The host:port of hostKeyChanged; empty for the other kinds.
    const std::string& endpoint() const noexcept { return endpoint_; }
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const NerimSSHError& a, const NerimSSHError& b) {
        return a.kind_ == b.kind_ && a.endpoint_ == b.endpoint_;
    }

private:
    NerimSSHError(Kind kind, std::string endpoint);
    Kind kind_;
    std::string endpoint_;
    std::string description_;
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
