/*
 * Builds the error values that report protocol failures. Each factory pairs a kind with readable
 * text, and some also keep the raw values in separate fields so a handler can use them without
 * parsing the text. The factories return the error and leave throwing to the caller. A separate
 * predicate tells whether a captured exception holds one of these errors.
 */
#include <utility>

#include <protocol/nerim_protocol_error.h>

namespace nerim {

NerimProtocolError NerimProtocolError::frameTooLarge(std::int64_t length) {
    NerimProtocolError error(Kind::frameTooLarge,
                             "Nerim frame is too large: " + std::to_string(length) + " bytes");
    error.length_ = length;
    return error;
}

NerimProtocolError NerimProtocolError::incompatibleVersion(std::uint32_t server,
                                                           std::uint32_t client) {
    return {Kind::incompatibleVersion, "server protocol version " + std::to_string(server) +
                                           " is incompatible with client version " +
                                           std::to_string(client)};
}

NerimProtocolError NerimProtocolError::unexpectedMessage(std::string sentence) {
    // The text is joined while sentence still has its contents. Moving it into the field first
    // would leave the text without a reliable ending.
    NerimProtocolError error(Kind::unexpectedMessage, "unexpected Nerim message: " + sentence);
    error.sentence_ = std::move(sentence);
    return error;
}

NerimProtocolError NerimProtocolError::requestIDMismatch(std::string expected, std::string actual) {
    NerimProtocolError error(Kind::requestIDMismatch, "response request ID mismatch: expected " +
                                                          expected + ", got " + actual);
    error.expectedID_ = std::move(expected);
    error.actualID_ = std::move(actual);
    return error;
}

NerimProtocolError NerimProtocolError::server(std::string code, std::string message) {
    // Code "busy" with message "try later" reads "busy: try later", and both parts are also stored
    // on their own.
    NerimProtocolError error(Kind::server, code + ": " + message);
    error.code_ = std::move(code);
    error.message_ = std::move(message);
    return error;
}

NerimProtocolError NerimProtocolError::authenticationFailed(std::string message) {
    NerimProtocolError error(Kind::authenticationFailed, "authentication failed: " + message);
    error.message_ = std::move(message);
    return error;
}

NerimProtocolError NerimProtocolError::truncatedFrameHeader() {
    return {Kind::truncatedFrameHeader, "truncated Nerim frame header"};
}

NerimProtocolError NerimProtocolError::missingServerCertificate() {
    return {Kind::missingServerCertificate, "server did not present a TLS certificate"};
}

bool isNerimProtocolError(const std::exception_ptr& error) noexcept {
    try {
        // An exception_ptr doesn't expose its type, so the exception is thrown again and sorted by
        // the handlers. The pointer must not be null, as std::rethrow_exception requires. The
        // catch-all keeps the noexcept promise for foreign exceptions.
        std::rethrow_exception(error);
    } catch (const NerimProtocolError&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace nerim
