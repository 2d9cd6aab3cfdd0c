/*
 * Builds the error that names the string field whose bytes are not valid UTF-8.
 */
#include <utility>

#include <protocol/message_encoding_error.h>

namespace nerim {

NerimMessageEncodingError NerimMessageEncodingError::invalidUTF8(const std::string& field) {
    return {Kind::invalidUTF8, "string field " + field + " is not valid UTF-8"};
}

} // namespace nerim
