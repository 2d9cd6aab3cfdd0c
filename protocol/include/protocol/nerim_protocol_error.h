#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include <base/error.h>

namespace nerim {

enum class NerimProtocolErrorKind {
    frameTooLarge,
    incompatibleVersion,
    unexpectedMessage,
    requestIDMismatch,
    server,
    authenticationFailed,
    truncatedFrameHeader,
    missingServerCertificate,
};

// The protocol client's error enumeration: protocol violations, server refusals and framing.
// It lives with the messages because the checks of replies and records here raise it; the
// client, the streaming layer and the forwarding raise and inspect it as well.
class NerimProtocolError : public Error<NerimProtocolErrorKind, NerimProtocolError> {
public:
    static NerimProtocolError frameTooLarge(std::int64_t length);
    static NerimProtocolError incompatibleVersion(std::uint32_t server, std::uint32_t client);
    // `sentence` names what was expected, e.g. "expected Response".
    static NerimProtocolError unexpectedMessage(std::string sentence);
    static NerimProtocolError requestIDMismatch(std::string expected, std::string actual);
    static NerimProtocolError server(std::string code, std::string message);
    static NerimProtocolError authenticationFailed(std::string message);
    static NerimProtocolError truncatedFrameHeader();
    static NerimProtocolError missingServerCertificate();

    // Payloads; each is empty (or 0) for the cases that do not carry it.
    const std::string& sentence() const noexcept { return sentence_; } // unexpectedMessage
    const std::string& code() const noexcept { return code_; }         // server
    const std::string& message() const noexcept { return message_; } // server, authenticationFailed
    const std::string& expectedID() const noexcept { return expectedID_; } // requestIDMismatch
    const std::string& actualID() const noexcept { return actualID_; }     // requestIDMismatch
    std::int64_t length() const noexcept { return length_; }               // frameTooLarge

private:
    NerimProtocolError(Kind kind, std::string text) : Error(kind, std::move(text)) {}

    std::string sentence_;
    std::string code_;
    std::string message_;
    std::string expectedID_;
    std::string actualID_;
    std::int64_t length_ = 0;
};

// Whether `error` holds a NerimProtocolError of any kind.
bool isNerimProtocolError(const std::exception_ptr& error) noexcept;

} // namespace nerim
