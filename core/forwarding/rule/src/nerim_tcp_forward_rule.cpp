/*
 * Checks forwarding rules and converts them to and from JSON. Reading and checking are separate
 * steps: from_json looks at required keys, types and the form of the id, so a rule with target
 * port 0 or scheme "ftp" is read without complaint and fails only when validate is called.
 * validate stops at the first broken condition, and each one ends in the same error, which doesn't
 * tell them apart. Nothing here keeps state between calls.
 */
#include <nlohmann/json.hpp>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <core/forwarding/nerim_tcp_forward_rule.h>
#include <protocol/nerim_protocol_error.h>

namespace nerim {

namespace {

// White space and line breaks (category Z, U+0009, U+000A to U+000D, U+0085), control and
// format characters.
bool isForbiddenInHost(UChar32 c) {
    if (c == 0x09 || (c >= 0x0A && c <= 0x0D) || c == 0x85) {
        return true;
    }
    // Catches characters that are invisible or look like a plain space: U+00A0 is a space
    // separator and U+200B a format character.
    switch (u_charType(c)) {
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
        return true;
    default:
        return false;
    }
}

// False for ill-formed UTF-8 as well: such bytes are no text at all.
bool isAcceptableHost(const std::string& host) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(host.data());
    // The cast cannot overflow because validate limits the length before it calls this function.
    const auto length = static_cast<std::int32_t>(host.size());
    std::int32_t offset = 0;
    while (offset < length) {
        UChar32 c = 0;
        // Moves `offset` past one whole sequence and sets `c` negative if it is ill-formed. For
        // the bytes C3 A9, offset goes from 0 to 2 and c is U+00E9.
        U8_NEXT(bytes, offset, length, c);
        if (c < 0 || isForbiddenInHost(c)) {
            return false;
        }
    }
    return true;
}

[[noreturn]] void invalidRule() {
    throw NerimProtocolError::unexpectedMessage("Invalid forwarding rule");
}

std::uint16_t portOf(const nlohmann::json& value, const nlohmann::json& context) {
    // A number written as 80.0 is a float in JSON and is refused, as is the string "80". Port 0
    // passes here and is left to validate.
    if (!value.is_number_integer()) {
        throw nlohmann::json::type_error::create(302, "port is not an integer", &context);
    }
    if (value.is_number_unsigned() ? value.get<std::uint64_t>() > 65535
                                   : value.get<std::int64_t>() < 0) {
        throw nlohmann::json::out_of_range::create(406, "port is not in 0 to 65535", &context);
    }
    return static_cast<std::uint16_t>(value.get<std::int64_t>());
}

// A missing key or null reads as absent.
const nlohmann::json* optionalValue(const nlohmann::json& json, const char* key) {
    auto found = json.find(key);
    if (found == json.end() || found->is_null()) {
        return nullptr;
    }
    // Points into the caller's JSON, so it is valid only while that object lives unchanged.
    return &*found;
}

} // namespace

void NerimTCPForwardRule::validate() const {
    // An absent localPort compares unequal to 0 and passes as automatic; only a port that is
    // present and 0 fails.
    if (targetPort == 0 || localPort == std::uint16_t{0}) {
        invalidRule();
    }
    // Counts bytes, not characters: 64 two-byte letters make 128 and pass, 65 make 130 and fail.
    if (name.size() > maximumNameBytes) {
        invalidRule();
    }
    if (targetHost.empty() || targetHost.size() > maximumHostBytes ||
        !isAcceptableHost(targetHost)) {
        invalidRule();
    }
    // The comparison is case-sensitive, so "HTTPS" is refused.
    if (webScheme && *webScheme != "http" && *webScheme != "https") {
        invalidRule();
    }
}

std::string NerimTCPForwardRule::displayName() const {
    if (!name.empty()) {
        return name;
    }
    return targetHost + ":" + std::to_string(targetPort);
}

void to_json(nlohmann::json& json, const NerimTCPForwardRule& rule) {
    json = nlohmann::json{{"id", rule.id.uppercaseString()},
                          {"name", rule.name},
                          {"targetHost", rule.targetHost},
                          {"targetPort", rule.targetPort},
                          {"restoreOnConnect", rule.restoreOnConnect}};
    // An absent value leaves its key out instead of writing null; from_json takes both as absent.
    if (rule.localPort) {
        json["localPort"] = *rule.localPort;
    }
    if (rule.webScheme) {
        json["webScheme"] = *rule.webScheme;
    }
}

void from_json(const nlohmann::json& json, NerimTCPForwardRule& rule) {
    const auto id = UUID::parse(json.at("id").get<std::string>());
    if (!id) {
        throw nlohmann::json::other_error::create(501, "forward rule id is not a UUID", &json);
    }
    // Filled separately and moved into `rule` at the end, so an exception midway leaves the
    // caller's rule unchanged.
    NerimTCPForwardRule read;
    read.id = *id;
    read.name = json.at("name").get<std::string>();
    read.targetHost = json.at("targetHost").get<std::string>();
    read.targetPort = portOf(json.at("targetPort"), json);
    if (const auto* port = optionalValue(json, "localPort")) {
        read.localPort = portOf(*port, json);
    }
    read.restoreOnConnect = json.at("restoreOnConnect").get<bool>();
    if (const auto* scheme = optionalValue(json, "webScheme")) {
        read.webScheme = scheme->get<std::string>();
    }
    rule = std::move(read);
}

} // namespace nerim
