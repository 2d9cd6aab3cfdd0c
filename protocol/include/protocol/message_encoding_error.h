#pragma once

#include <exception>
#include <string>

namespace nerim {

// An outgoing message that no peer could decode. One case: a string field that is not UTF-8.
class NerimMessageEncodingError : public std::exception {
public:
    enum class Kind { invalidUTF8 };

    // `field` is the full proto name of the offending field.
    static NerimMessageEncodingError invalidUTF8(const std::string& field);

    Kind kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    NerimMessageEncodingError(Kind kind, std::string message);

    Kind kind_;
    std::string message_;
};

} // namespace nerim
