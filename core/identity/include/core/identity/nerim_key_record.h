#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include <core/identity/uuid.h>

namespace nerim {

// The listed form of a stored key.
struct NerimKeyRecord {
    UUID id;
    std::string name;
    // The authorized-key line; empty in a placeholder record.
    std::string publicKey;
    bool biometricProtected = false;

    friend bool operator==(const NerimKeyRecord&, const NerimKeyRecord&) = default;
};

// {"id": upper-case UUID, "name", "publicKey", "biometricProtected"}.
void to_json(nlohmann::json& json, const NerimKeyRecord& record);
// Throws nlohmann::json::exception on a missing property, a wrong type or a bad UUID.
void from_json(const nlohmann::json& json, NerimKeyRecord& record);

} // namespace nerim
