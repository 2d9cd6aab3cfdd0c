/*
 * Derives a record key from a list of strings: the SHA-256 of their JSON array, in lowercase hex.
 */
#include <nlohmann/json.hpp>

#include <core/client/nerim_input_recovery_store.h>
#include <protocol/file_payload.h>

namespace nerim {

std::string NerimInputRecoveryStore::recordKey(const std::vector<std::string>& components) {
    // JSON keeps the boundaries between components: "ab", "c" and "a", "bc" give different keys.
    const std::string json = nlohmann::json(components).dump();
    const std::string digest = NerimFilePayload::sha256(json);
    static constexpr char hex[] = "0123456789abcdef";
    std::string key;
    key.reserve(64);
    for (unsigned char byte : digest) {
        key.push_back(hex[byte >> 4]);
        key.push_back(hex[byte & 0x0F]);
    }
    return key;
}

} // namespace nerim
