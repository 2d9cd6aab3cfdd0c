// Forward rules come back from the user-defaults file, which anything may have written: any
// bytes must either read as a rule or fail with a JSON error, validation must only ever throw
// its one error, and a rule read once must survive its own written form.
#include <cstdint>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include <core/forwarding/nerim_tcp_forward_rule.h>
#include <protocol/nerim_protocol_error.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using nerim::NerimTCPForwardRule;
    const auto json = nlohmann::json::parse(data, data + size, nullptr, false);
    if (json.is_discarded()) {
        return 0;
    }
    NerimTCPForwardRule rule;
    try {
        rule = json.get<NerimTCPForwardRule>();
    } catch (const nlohmann::json::exception&) {
        return 0;
    }
    try {
        rule.validate();
    } catch (const nerim::NerimProtocolError&) {
    }
    (void)rule.displayName();
    const nlohmann::json written = rule;
    if (written.get<NerimTCPForwardRule>() != rule) {
        std::abort();
    }
    return 0;
}
