/*
 * Reads a host's forward rules from the user defaults and writes them back as one JSON value.
 * Loading goes through a cleaning pass that takes each element on its own, so bad entries cost
 * only themselves. Storing writes the list as given, without that pass.
 */
#include <set>

#include <nlohmann/json.hpp>

#include <protocol/nerim_protocol_error.h>
#include <ui/forwarding/model/nerim_forward_rule_store.h>

namespace nerim {
namespace {

// Only a protocol error counts as invalid; another exception type would leave decode and load.
bool isValid(const NerimTCPForwardRule& rule) {
    try {
        rule.validate();
        return true;
    } catch (const NerimProtocolError&) {
        return false;
    }
}

} // namespace

std::string NerimForwardRuleStore::key(const UUID& hostID) {
    return "nerim.tcp-forwards.v1." + hostID.uppercaseString();
}

NerimForwardRuleStore::NerimForwardRuleStore(UserDefaults& defaults, const UUID& hostID)
    : defaults_(defaults), key_(key(hostID)) {}

std::vector<NerimTCPForwardRule> NerimForwardRuleStore::load() const {
    auto stored = defaults_.value(key_);
    return stored ? decode(*stored) : std::vector<NerimTCPForwardRule>{};
}

std::vector<NerimTCPForwardRule> NerimForwardRuleStore::decode(const nlohmann::json& stored) {
    std::vector<NerimTCPForwardRule> rules;
    if (!stored.is_array()) {
        return rules;
    }
    std::set<UUID> kept;
    for (const auto& element : stored) {
        // Element by element: one undecodable rule must not take the host's others with it,
        // or the next save would write only what is left in memory.
        NerimTCPForwardRule rule;
        try {
            element.get_to(rule);
        } catch (const nlohmann::json::exception&) {
            continue;
        }
        // Validity is tested first, so an invalid rule never reaches the insert. With an invalid
        // A, a valid A and another valid A, the second is kept.
        if (!isValid(rule) || !kept.insert(rule.id).second) {
            continue;
        }
        rules.push_back(std::move(rule));
        if (rules.size() == maximumRules) {
            break;
        }
    }
    return rules;
}

void NerimForwardRuleStore::store(const std::vector<NerimTCPForwardRule>& rules) {
    defaults_.setValue(key_, nlohmann::json(rules));
}

} // namespace nerim
