#pragma once

#include <string>

#include <base/error.h>

namespace nerim {

enum class NerimMessageEncodingErrorKind { invalidUTF8 };

// An outgoing message that no peer could decode. One case: a string field that is not UTF-8.
class NerimMessageEncodingError
    : public Error<NerimMessageEncodingErrorKind, NerimMessageEncodingError> {
public:
    // `field` is the full proto name of the offending field.
    static NerimMessageEncodingError invalidUTF8(const std::string& field);

    const std::string& message() const noexcept { return text(); }

private:
    NerimMessageEncodingError(Kind kind, std::string message) : Error(kind, std::move(message)) {}
};

} // namespace nerim
