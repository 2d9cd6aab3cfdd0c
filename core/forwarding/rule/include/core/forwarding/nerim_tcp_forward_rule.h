#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include <core/identity/uuid.h>

namespace nerim {

// One forward of a host: a TCP service the server reaches (`targetHost`, `targetPort`) offered
// on a loopback port here. A plain value; any thread.
struct NerimTCPForwardRule {
    static constexpr std::size_t maximumNameBytes = 128;
    static constexpr std::size_t maximumHostBytes = 253;

    UUID id;
    std::string name;
    std::string targetHost;
    std::uint16_t targetPort = 0;
    // Absent: automatic, the target's port number first, then one the system chooses.
    std::optional<std::uint16_t> localPort;
    bool restoreOnConnect = false;
    // Absent, "http" or "https".
    std::optional<std::string> webScheme;

    // Throws NerimProtocolError unexpectedMessage "Invalid forwarding rule" at the first failed
    // check: a port of 0, a name over 128 bytes, a host of 0 or over 253 bytes or holding white
    // space, a line break, a control or a format character, a scheme other than the two.
    void validate() const;

    // The name, or "host:port" when the name is empty.
    std::string displayName() const;

    friend bool operator==(const NerimTCPForwardRule&, const NerimTCPForwardRule&) = default;
};

// {"id": upper-case UUID, "name", "targetHost", "targetPort", "localPort" (only when present),
// "restoreOnConnect", "webScheme" (only when present)}.
void to_json(nlohmann::json& json, const NerimTCPForwardRule& rule);
// Throws nlohmann::json::exception on a missing required key, a wrong type, an id that is not a
// UUID in either case, or a port outside 0 to 65535. Reading does not validate.
void from_json(const nlohmann::json& json, NerimTCPForwardRule& rule);

} // namespace nerim
