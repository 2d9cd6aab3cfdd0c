#pragma once

#include <string_view>

namespace nerim {

// Identifiers from the server, and those the client sends in workspace-scoped requests, must be
// canonical: the 36-character lower-case text of a UUID (8-4-4-4-12 hexadecimal digits).
namespace NerimCanonicalUUID {

[[nodiscard]] bool isCanonical(std::string_view identifier) noexcept;

// Throws NerimProtocolError unexpectedMessage "<label> is not a canonical UUID".
void require(std::string_view identifier, std::string_view label);

} // namespace NerimCanonicalUUID

} // namespace nerim
