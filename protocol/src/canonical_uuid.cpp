/*
 * Accepts a UUID only in its 36-character lower-case hexadecimal form, as a yes-or-no answer or by
 * throwing an error that opens with the caller's label.
 */
#include <string>

#include <protocol/canonical_uuid.h>
#include <protocol/nerim_protocol_error.h>

namespace nerim::NerimCanonicalUUID {

bool isCanonical(std::string_view identifier) noexcept {
    if (identifier.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < identifier.size(); ++i) {
        const char c = identifier[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') {
                return false;
            }
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            // Upper-case hex is refused as well, so one UUID has one accepted spelling; version
            // and variant digits are not examined.
            return false;
        }
    }
    return true;
}

void require(std::string_view identifier, std::string_view label) {
    if (!isCanonical(identifier)) {
        throw NerimProtocolError::unexpectedMessage(std::string(label) +
                                                    " is not a canonical UUID");
    }
}

} // namespace nerim::NerimCanonicalUUID
