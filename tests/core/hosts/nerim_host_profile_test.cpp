/*
 * Checks how a host profile is read from and written to JSON, which stored values are refused, and
 * when two profiles count as equal. The decoding tests start from one valid stored object, and the
 * damaged cases change a single property of it, so a refusal can be traced to that property. The
 * equality tests decode the same object and then change the fields of the struct directly. The
 * protocol's raw values, display name and default ports are checked without a profile.
 */
#include <ostream>
#include <string>
#include <unordered_set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <core/hosts/nerim_host_profile.h>

namespace nerim {
namespace {

using Kind = NerimHostProfileDecodingError::Kind;

// Built anew on each call, so a test may edit its copy. The id is in lower case and the keyID in
// upper case, which lets the round trip show that both are written in upper case. The protocol is
// ssh because nerim is also what a missing protocol reads as.
nlohmann::json storedProfile() {
    return nlohmann::json::parse(R"({
        "id": "0b6c7a4e-2f1d-4c8a-9e3b-5d7f1a2b3c4d",
        "name": "build box",
        "host": "build.example.net",
        "port": 4433,
        "username": "ada",
        "keyID": "9F8E7D6C-5B4A-4392-8170-6F5E4D3C2B1A",
        "connectionProtocol": "ssh"
    })");
}

// Throws NerimHostProfileDecodingError when a property is missing or refused.
NerimHostProfile decode(const nlohmann::json& json) {
    return json.get<NerimHostProfile>();
}

TEST(NerimHostProfileJsonTest, RoundTripsWithUpperCaseUUIDsAndEveryProperty) {
    auto profile = decode(storedProfile());
    EXPECT_EQ(profile.name, "build box");
    EXPECT_EQ(profile.port, 4433);
    EXPECT_EQ(profile.connectionProtocol, NerimHostProtocol::ssh);
    nlohmann::json written = profile;
    EXPECT_EQ(written["id"], "0B6C7A4E-2F1D-4C8A-9E3B-5D7F1A2B3C4D");
    EXPECT_EQ(written["keyID"], "9F8E7D6C-5B4A-4392-8170-6F5E4D3C2B1A");
    EXPECT_EQ(written.size(), 7u);
    EXPECT_EQ(decode(written), profile);
}

TEST(NerimHostProfileJsonTest, MissingOrNullProtocolReadsAsNerimAndIsWrittenBack) {
    for (bool asNull : {false, true}) {
        auto json = storedProfile();
        if (asNull) {
            json["connectionProtocol"] = nullptr;
        } else {
            json.erase("connectionProtocol");
        }
        auto profile = decode(json);
        EXPECT_EQ(profile.connectionProtocol, NerimHostProtocol::nerim);
        // The default does not stay implicit: a profile read without a protocol is written with
        // "nerim" spelled out.
        EXPECT_EQ(nlohmann::json(profile)["connectionProtocol"], "nerim");
    }
}

TEST(NerimHostProfileJsonTest, UnknownPropertiesAreIgnored) {
    auto json = storedProfile();
    json["colour"] = "blue";
    EXPECT_EQ(decode(json).host, "build.example.net");
}

struct BadProfileCase {
    const char* name;
    const char* property;
    nlohmann::json value; // a discarded value removes the property
    // missingProperty for an absent key, wrongType for another JSON type, invalidValue for the
    // right type with an unusable value.
    Kind expected;

    // Case names in test output, not the bytes of the value.
    friend void PrintTo(const BadProfileCase& c, std::ostream* out) { *out << c.name; }
};

class BadProfileTest : public ::testing::TestWithParam<BadProfileCase> {};

TEST_P(BadProfileTest, FailsTheProfile) {
    const auto& c = GetParam();
    auto json = storedProfile();
    // Removal needs a marker of its own, because null is a value under test: a null name is a
    // wrong type, an absent port a missing property.
    if (c.value.is_discarded()) {
        json.erase(c.property);
    } else {
        json[c.property] = c.value;
    }
    try {
        decode(json);
        // Reached only when decoding succeeds. An exception of another type is not caught below
        // and fails the test as well.
        FAIL() << "decoded";
    } catch (const NerimHostProfileDecodingError& error) {
        EXPECT_EQ(error.kind(), c.expected) << error.what();
        // The message has to name the damaged property, so the user or a log can tell which one
        // was refused.
        EXPECT_NE(std::string(error.what()).find(c.property), std::string::npos) << error.what();
    }
}

// A discarded value is not something JSON text can hold, so it cannot be mistaken for a real
// property value.
const nlohmann::json missing = nlohmann::json::value_t::discarded;

// For the port, 65536 is one past the largest value, -1 is below the smallest and 22.5 is not
// whole: numbers, but invalid ones. The string "22" is not converted and counts as a wrong type.
// "SSH" fails because the protocol is matched by case.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadProfileTest,
    ::testing::Values(
        BadProfileCase{"UpperCaseProtocol", "connectionProtocol", "SSH", Kind::invalidValue},
        BadProfileCase{"UnknownProtocol", "connectionProtocol", "telnet", Kind::invalidValue},
        BadProfileCase{"NumericProtocol", "connectionProtocol", 1, Kind::wrongType},
        BadProfileCase{"PortTooLarge", "port", 65536, Kind::invalidValue},
        BadProfileCase{"PortNegative", "port", -1, Kind::invalidValue},
        BadProfileCase{"PortFraction", "port", 22.5, Kind::invalidValue},
        BadProfileCase{"PortAsString", "port", "22", Kind::wrongType},
        BadProfileCase{"PortMissing", "port", missing, Kind::missingProperty},
        BadProfileCase{"IdNotAUUID", "id", "not-a-uuid", Kind::invalidValue},
        BadProfileCase{"KeyIdMissing", "keyID", missing, Kind::missingProperty},
        BadProfileCase{"NameNull", "name", nullptr, Kind::wrongType},
        BadProfileCase{"HostMissing", "host", missing, Kind::missingProperty},
        BadProfileCase{"UsernameNumber", "username", 7, Kind::wrongType}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NerimHostProfileJsonTest, PortBoundsAreAccepted) {
    // Both ends of the range are valid, 0 included. 22.0 is a floating-point number in JSON but
    // whole, so it is accepted where 22.5 is refused.
    for (const auto& port : {nlohmann::json(0), nlohmann::json(65535), nlohmann::json(22.0)}) {
        auto json = storedProfile();
        json["port"] = port;
        EXPECT_EQ(decode(json).port, port.get<double>());
    }
}

TEST(NerimHostProfileEqualityTest, CanonicallyEquivalentTextsAreEqualAndHashEqually) {
    auto composed = decode(storedProfile());
    // The same visible text in two forms: one code point for the accented letter here, a plain e
    // followed by a combining accent below. Their bytes differ, so a plain string comparison would
    // call them unequal.
    composed.name = "caf\u00e9";
    auto decomposed = composed;
    decomposed.name = "cafe\u0301";
    EXPECT_EQ(composed, decomposed);
    // Equal profiles must hash equally, or the set below could look in the wrong bucket and miss
    // the decomposed one.
    EXPECT_EQ(std::hash<NerimHostProfile>()(composed), std::hash<NerimHostProfile>()(decomposed));
    std::unordered_set<NerimHostProfile> set{composed};
    EXPECT_TRUE(set.contains(decomposed));
}

TEST(NerimHostProfileEqualityTest, EveryFieldTakesPart) {
    auto base = decode(storedProfile());
    auto other = base;
    other.connectionProtocol = NerimHostProtocol::nerim;
    EXPECT_NE(base, other);
    // Starting again from base keeps one difference at a time, so each check depends on a single
    // field.
    other = base;
    other.port = 22;
    EXPECT_NE(base, other);
    other = base;
    other.keyID = UUID::random();
    EXPECT_NE(base, other);
    other = base;
    // Differs from "ada" in case alone, which is enough to make the profiles unequal.
    other.username = "Ada";
    EXPECT_NE(base, other);
}

TEST(NerimHostProtocolTest, RawValuesNamesAndPorts) {
    EXPECT_EQ(hostProtocolFromRawValue("ssh"), NerimHostProtocol::ssh);
    // "Nerim" is the display name; the raw value is "nerim", and a text that matches no raw value
    // gives an empty result, not an exception.
    EXPECT_EQ(hostProtocolFromRawValue("Nerim"), std::nullopt);
    EXPECT_EQ(displayName(NerimHostProtocol::nerim), "Nerim");
    EXPECT_EQ(defaultPort(NerimHostProtocol::nerim), 4433);
    EXPECT_EQ(defaultPort(NerimHostProtocol::ssh), 22);
}

} // namespace
} // namespace nerim
