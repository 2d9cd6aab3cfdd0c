// A host's stored forward rules come back from the user-defaults file, which anything may have
// written: any bytes must clean into at most eight valid rules with distinct ids, and the
// cleaned list must read back as itself from its written form.
#include <cstdint>
#include <cstdlib>
#include <set>

#include <nlohmann/json.hpp>

#include <core/identity/uuid.h>
#include <protocol/nerim_protocol_error.h>
#include <ui/forwarding/model/nerim_forward_rule_store.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using nerim::NerimForwardRuleStore;
    const auto json = nlohmann::json::parse(data, data + size, nullptr, false);
    if (json.is_discarded()) {
        return 0;
    }
    const auto rules = NerimForwardRuleStore::decode(json);
    if (rules.size() > NerimForwardRuleStore::maximumRules) {
        std::abort();
    }
    std::set<nerim::UUID> ids;
    for (const auto& rule : rules) {
        try {
            rule.validate();
        } catch (const nerim::NerimProtocolError&) {
            std::abort();
        }
        if (!ids.insert(rule.id).second) {
            std::abort();
        }
    }
    if (NerimForwardRuleStore::decode(nlohmann::json(rules)) != rules) {
        std::abort();
    }
    return 0;
}
