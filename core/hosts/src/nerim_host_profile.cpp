/*
 * Checks a host profile as it is read from JSON, writes it back, and gives it equality and a hash.
 * Reading runs through small helpers that each fetch one member and either return a usable value
 * or throw NerimHostProfileDecodingError, whose kind tells a missing property from a wrong type or
 * an invalid value. Equality and the hash treat name, host and username as Unicode text, so the
 * two have to change together.
 */
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include <core/hosts/nerim_host_profile.h>
#include <core/text/unicode_text.h>

namespace nerim {
namespace {

using Kind = NerimHostProfileDecodingError::Kind;

// The result refers into `json`, which must outlive it. A member holding null counts as present,
// so a null name is reported as a wrong type and not as missing.
const nlohmann::json& required(const nlohmann::json& json, const char* name) {
    auto found = json.find(name);
    if (found == json.end()) {
        throw NerimHostProfileDecodingError(Kind::missingProperty,
                                            std::string("missing property \"") + name + "\"");
    }
    return *found;
}

std::string requiredString(const nlohmann::json& json, const char* name) {
    const auto& value = required(json, name);
    if (!value.is_string()) {
        throw NerimHostProfileDecodingError(Kind::wrongType,
                                            std::string("\"") + name + "\" is not a string");
    }
    return value.get<std::string>();
}

UUID requiredUUID(const nlohmann::json& json, const char* name) {
    auto text = requiredString(json, name);
    auto uuid = UUID::parse(text);
    if (!uuid) {
        throw NerimHostProfileDecodingError(Kind::invalidValue,
                                            std::string("\"") + name + "\" is not a UUID");
    }
    return *uuid;
}

// Accepts any JSON number whose value is a whole port: 443 and 443.0 both give 443, while 443.5,
// -1 and 65536 throw invalidValue. Zero passes.
std::uint16_t requiredPort(const nlohmann::json& json) {
    const auto& value = required(json, "port");
    if (!value.is_number()) {
        throw NerimHostProfileDecodingError(Kind::wrongType, "\"port\" is not a number");
    }
    // 443.0 is the integer 443 in JSON's number model; 443.5 is not an integer.
    bool inRange = false;
    std::uint16_t port = 0;
    // is_number_integer() is also true for unsigned values, so the unsigned test comes first.
    // Parsed text without a minus sign lands here; negative integers take the signed branch.
    if (value.is_number_unsigned()) {
        inRange = value.get<std::uint64_t>() <= 65535;
    } else if (value.is_number_integer()) {
        auto number = value.get<std::int64_t>();
        inRange = number >= 0 && number <= 65535;
    } else {
        auto number = value.get<double>();
        // The range test must stay ahead of the cast, since converting a double that int64 cannot
        // hold is undefined. For 443.5 the cast gives 443, which differs from the original, so the
        // value is refused.
        inRange = number >= 0 && number <= 65535 &&
                  number == static_cast<double>(static_cast<std::int64_t>(number));
    }
    if (!inRange) {
        throw NerimHostProfileDecodingError(Kind::invalidValue,
                                            "\"port\" is not an integer from 0 to 65535");
    }
    // One read serves all three number forms: integers up to 65535 are exact in a double, and the
    // check above has already ruled out anything the narrowing could change.
    port = static_cast<std::uint16_t>(value.get<double>());
    return port;
}

// An absent or null member means nerim, so a profile stored without this key still reads. An
// unknown string throws instead of falling back, which lets the snapshot reader keep such a host
// as unreadable rather than change its protocol.
NerimHostProtocol optionalProtocol(const nlohmann::json& json) {
    auto found = json.find("connectionProtocol");
    if (found == json.end() || found->is_null()) {
        return NerimHostProtocol::nerim;
    }
    if (!found->is_string()) {
        throw NerimHostProfileDecodingError(Kind::wrongType,
                                            "\"connectionProtocol\" is not a string");
    }
    auto protocol = hostProtocolFromRawValue(found->get<std::string>());
    if (!protocol) {
        throw NerimHostProfileDecodingError(Kind::invalidValue,
                                            "\"connectionProtocol\" is not \"nerim\" or \"ssh\"");
    }
    return *protocol;
}

// The running seed is shifted into each step, so the order of the calls matters: equal name and
// host strings do not simply cancel out as they would under a plain XOR.
void combine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

} // namespace

// The plain comparisons run first and short-circuit the Unicode ones. A name with "é" as one code
// point equals the same name with "e" plus a combining accent.
bool operator==(const NerimHostProfile& a, const NerimHostProfile& b) {
    return a.id == b.id && a.port == b.port && a.keyID == b.keyID &&
           a.connectionProtocol == b.connectionProtocol && canonicallyEqual(a.name, b.name) &&
           canonicallyEqual(a.host, b.host) && canonicallyEqual(a.username, b.username);
}

void to_json(nlohmann::json& json, const NerimHostProfile& profile) {
    json = nlohmann::json::object();
    json["id"] = profile.id.uppercaseString();
    json["name"] = profile.name;
    json["host"] = profile.host;
    json["port"] = profile.port;
    json["username"] = profile.username;
    json["keyID"] = profile.keyID.uppercaseString();
    json["connectionProtocol"] = std::string(rawValue(profile.connectionProtocol));
}

// Decodes into a local and assigns at the end, so a throw leaves `profile` as it was. With several
// bad members, the first in this order is the one reported.
void from_json(const nlohmann::json& json, NerimHostProfile& profile) {
    if (!json.is_object()) {
        throw NerimHostProfileDecodingError(Kind::wrongType, "a host profile is not an object");
    }
    NerimHostProfile decoded;
    decoded.id = requiredUUID(json, "id");
    decoded.name = requiredString(json, "name");
    decoded.host = requiredString(json, "host");
    decoded.port = requiredPort(json);
    decoded.username = requiredString(json, "username");
    decoded.keyID = requiredUUID(json, "keyID");
    decoded.connectionProtocol = optionalProtocol(json);
    profile = std::move(decoded);
}

} // namespace nerim

// The text fields are hashed in NFC form because operator== compares them canonically: equal
// profiles must hash alike, or lookups in unordered containers would miss them. A field added to
// operator== may be left out here, but not the other way round.
std::size_t std::hash<nerim::NerimHostProfile>::operator()(
    const nerim::NerimHostProfile& profile) const noexcept {
    std::size_t seed = 0;
    const std::hash<std::string> text;
    nerim::combine(seed, text(profile.id.uppercaseString()));
    nerim::combine(seed, text(nerim::nfcNormalized(profile.name)));
    nerim::combine(seed, text(nerim::nfcNormalized(profile.host)));
    nerim::combine(seed, std::hash<std::uint16_t>()(profile.port));
    nerim::combine(seed, text(nerim::nfcNormalized(profile.username)));
    nerim::combine(seed, text(profile.keyID.uppercaseString()));
    nerim::combine(seed, text(std::string(nerim::rawValue(profile.connectionProtocol))));
    return seed;
}
