#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <core/forwarding/nerim_tcp_forward_rule.h>
#include <core/identity/uuid.h>
#include <core/platform/user_defaults.h>

namespace nerim {

// A host's forward rules in the user defaults: a JSON array of rules in list order under
// "nerim.tcp-forwards.v1." and the host id in upper case. Any thread (the store is locked).
class NerimForwardRuleStore {
public:
    static constexpr std::size_t maximumRules = 8;

    static std::string key(const UUID& hostID);

    NerimForwardRuleStore(UserDefaults& defaults, const UUID& hostID);

    // The stored rules, cleaned: each element is read on its own, and one that does not decode
    // or is invalid is dropped without claiming its id; a repeated id keeps its first valid
    // occurrence; only the first eight are kept. Nothing is written back.
    std::vector<NerimTCPForwardRule> load() const;
    // The same cleaning of a stored value (anything that is not an array reads as empty).
    static std::vector<NerimTCPForwardRule> decode(const nlohmann::json& stored);
    // Replaces the stored array; throws std::system_error when the file cannot be written.
    void store(const std::vector<NerimTCPForwardRule>& rules);

    const std::string& key() const { return key_; }

private:
    UserDefaults& defaults_;
    std::string key_;
};

} // namespace nerim
