#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <base/error.h>
#include <nlohmann/json_fwd.hpp>

#include <core/hosts/nerim_host_protocol.h>
#include <core/identity/uuid.h>

namespace nerim {

enum class NerimHostProfileDecodingErrorKind { missingProperty, wrongType, invalidValue };

// A host profile that could not be read from its JSON form; what() names the property.
class NerimHostProfileDecodingError
    : public Error<NerimHostProfileDecodingErrorKind, NerimHostProfileDecodingError> {
public:
    NerimHostProfileDecodingError(Kind kind, std::string message)
        : Error(kind, std::move(message)) {}
};

// One remote host the user keeps; identified by `id` in lists.
struct NerimHostProfile {
    UUID id;
    std::string name;
    std::string host;
    std::uint16_t port = 0;
    std::string username;
    UUID keyID;
    NerimHostProtocol connectionProtocol = NerimHostProtocol::nerim;

    // All seven fields; texts compare as Unicode text (canonically equivalent texts are equal).
    friend bool operator==(const NerimHostProfile& a, const NerimHostProfile& b);
};

// The JSON object of a profile: "id", "name", "host", "port", "username", "keyID",
// "connectionProtocol" (always written; a missing or null one reads as "nerim"). Unknown
// properties are ignored. UUIDs are written upper-case and read in either case.
void to_json(nlohmann::json& json, const NerimHostProfile& profile);
// Throws NerimHostProfileDecodingError.
void from_json(const nlohmann::json& json, NerimHostProfile& profile);

} // namespace nerim

// Equal profiles hash equally: texts are hashed in their NFC form.
template <>
struct std::hash<nerim::NerimHostProfile> {
    std::size_t operator()(const nerim::NerimHostProfile& profile) const noexcept;
};
