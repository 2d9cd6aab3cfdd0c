/*
 * Converts key records to and from JSON through the two functions that nlohmann::json finds by
 * argument type; both must use the same field names.
 */
#include <nlohmann/json.hpp>

#include <core/identity/nerim_key_record.h>

namespace nerim {

void to_json(nlohmann::json& json, const NerimKeyRecord& record) {
    json = nlohmann::json{{"id", record.id.uppercaseString()},
                          {"name", record.name},
                          {"publicKey", record.publicKey},
                          {"biometricProtected", record.biometricProtected}};
}

void from_json(const nlohmann::json& json, NerimKeyRecord& record) {
    const auto id = UUID::parse(json.at("id").get<std::string>());
    if (!id) {
        // Thrown as a JSON exception so that a bad id reaches callers like a missing field or a
        // wrong type, and one catch covers them all.
        throw nlohmann::json::other_error::create(501, "key record id is not a UUID", &json);
    }
    record.id = *id;
    record.name = json.at("name").get<std::string>();
    record.publicKey = json.at("publicKey").get<std::string>();
    record.biometricProtected = json.at("biometricProtected").get<bool>();
}

} // namespace nerim
