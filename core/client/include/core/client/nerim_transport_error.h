#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace nerim {

// Stream and connection failures of the transport; what() is the text the user sees.
class NerimTransportError : public std::exception {
public:
    enum class Kind {
        truncatedStream,
        native,
        cannotCreateStream,
        cancelled,
        timedOut,
        backendUnavailable,
        untrustedPeer,
    };

    static NerimTransportError truncatedStream(std::int64_t expected, std::int64_t available);
    static NerimTransportError native(std::string message);
    static NerimTransportError cannotCreateStream();
    static NerimTransportError cancelled();
    static NerimTransportError timedOut();
    // A time limit of its own, with a text that says which one passed.
    static NerimTransportError timedOut(std::string text);
    static NerimTransportError backendUnavailable();
    static NerimTransportError untrustedPeer();

    Kind kind() const noexcept { return kind_; }
    std::int64_t expected() const noexcept { return expected_; }     // truncatedStream
    std::int64_t available() const noexcept { return available_; }   // truncatedStream
    const std::string& message() const noexcept { return message_; } // native
    const char* what() const noexcept override { return text_.c_str(); }

    friend bool operator==(const NerimTransportError& a, const NerimTransportError& b) {
        return a.kind_ == b.kind_ && a.text_ == b.text_;
    }

private:
    NerimTransportError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
    std::string message_;
    std::int64_t expected_ = 0;
    std::int64_t available_ = 0;
};

} // namespace nerim
