/*
 * Checks a TCP forwarding rule as a plain value: which field values validate() accepts, how
 * displayName() picks its text, and how a rule goes to JSON and back. Two tables feed
 * parameterized tests, one with edits to a valid rule from baseRule(), the other with JSON texts.
 * Validation and reading are separate steps: a target port of 0 is read from JSON without error
 * and refused only by validate(). No server or network is involved.
 */
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <core/forwarding/nerim_tcp_forward_rule.h>
#include <protocol/nerim_protocol_error.h>
#include <support/case_names.h>

namespace nerim {
namespace {

// A macro, because RULE_FIELDS and a raw JSON text below join it to neighbouring string literals,
// which a constexpr pointer can't do.
#define RULE_ID "3F2504E0-4F89-41D3-9A0C-0305E82C3301"
constexpr const char* kID = RULE_ID;

// The values go in by position, with localPort and webScheme absent. The parsed id is dereferenced
// unchecked, so kID must stay a text that UUID::parse accepts.
NerimTCPForwardRule baseRule() {
    return NerimTCPForwardRule{*UUID::parse(kID), "db",  "10.0.0.5",  5432,
                               std::nullopt,      false, std::nullopt};
}

using test::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it by ADL

// The name becomes part of the GoogleTest name, so it must be unique in its table and hold no
// spaces or punctuation. The edit gets a fresh valid rule, so a refusal can come only from what it
// changed.
struct ValidationCase {
    const char* name;
    std::function<void(NerimTCPForwardRule&)> edit;
    bool valid;
};

// Four bytes per character: a name of 32 of them is 128 bytes, 33 exceed the limit.
std::string repeated(const std::string& piece, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        // A piece may be several bytes long, which the fill constructor of std::string can't
        // repeat.
        text += piece;
    }
    return text;
}

class ForwardRuleValidation : public ::testing::TestWithParam<ValidationCase> {};

// Both the kind and the full text are compared, so a refusal has to look the same whichever field
// caused it.
TEST_P(ForwardRuleValidation, AcceptsOrRefusesWithOneMessage) {
    NerimTCPForwardRule rule = baseRule();
    GetParam().edit(rule);
    if (GetParam().valid) {
        EXPECT_NO_THROW(rule.validate());
        return;
    }
    try {
        rule.validate();
        // FAIL() records the failure and returns from the test without throwing, so the handler
        // below never sees it.
        FAIL() << "validated";
    } catch (const NerimProtocolError& error) {
        EXPECT_EQ(error.kind(), NerimProtocolError::Kind::unexpectedMessage);
        EXPECT_STREQ(error.what(), "unexpected Nerim message: Invalid forwarding rule");
    }
}

// Length limits are tested on both sides: 128 and 129 bytes for the name, 253 and 254 for the
// host. An empty name is allowed, an empty host is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, ForwardRuleValidation,
    ::testing::Values(
        ValidationCase{"Base", [](auto&) {}, true},
        ValidationCase{"TargetPortZero", [](auto& r) { r.targetPort = 0; }, false},
        ValidationCase{"LocalPortZero", [](auto& r) { r.localPort = 0; }, false},
        ValidationCase{"LocalPortOne", [](auto& r) { r.localPort = 1; }, true},
        ValidationCase{"EmptyName", [](auto& r) { r.name = ""; }, true},
        ValidationCase{"Name128Bytes", [](auto& r) { r.name = std::string(128, 'n'); }, true},
        // 43 characters of three bytes: 129 bytes.
        ValidationCase{"Name129BytesIn43Characters",
                       [](auto& r) { r.name = repeated("\xE6\x97\xA5", 43); }, false},
        ValidationCase{"Name128BytesOfFourByteCharacters",
                       [](auto& r) { r.name = repeated("\xF0\x9F\x98\x80", 32); }, true},
        ValidationCase{"Host253Bytes", [](auto& r) { r.targetHost = std::string(253, 'h'); }, true},
        ValidationCase{"Host254Bytes", [](auto& r) { r.targetHost = std::string(254, 'h'); },
                       false},
        ValidationCase{"EmptyHost", [](auto& r) { r.targetHost = ""; }, false},
        ValidationCase{"HostLeadingSpace", [](auto& r) { r.targetHost = " db"; }, false},
        ValidationCase{"HostTab", [](auto& r) { r.targetHost = "d\tb"; }, false},
        ValidationCase{"HostLineFeed", [](auto& r) { r.targetHost = "db\n"; }, false},
        ValidationCase{"HostNextLine",
                       [](auto& r) {
                           // The literal is split because a hex escape takes every hex digit that
                           // follows, and 'b' is one: "\x85b" would be a single escape. The same
                           // split is needed in the cases below.
                           r.targetHost = "d\xC2\x85"
                                          "b";
                       },
                       false},
        ValidationCase{"HostNoBreakSpace",
                       [](auto& r) {
                           r.targetHost = "d\xC2\xA0"
                                          "b";
                       },
                       false},
        ValidationCase{"HostLineSeparator",
                       [](auto& r) {
                           r.targetHost = "d\xE2\x80\xA8"
                                          "b";
                       },
                       false},
        ValidationCase{"HostZeroWidthSpace",
                       [](auto& r) {
                           // Unicode doesn't class U+200B as white space, so a test for white
                           // space alone would let this host through.
                           r.targetHost = "d\xE2\x80\x8B"
                                          "b";
                       },
                       false},
        ValidationCase{"HostControl",
                       [](auto& r) {
                           // DEL lies above the printable ASCII range, so a check for bytes below
                           // 0x20 would miss it.
                           r.targetHost = "d\x7F"
                                          "b";
                       },
                       false},
        ValidationCase{"HostIllFormedUTF8",
                       [](auto& r) {
                           // The byte 0xFF occurs in no well-formed UTF-8 text.
                           r.targetHost = "d\xFF"
                                          "b";
                       },
                       false},
        ValidationCase{"HostAnyOtherText", [](auto& r) { r.targetHost = "数据库.local"; }, true},
        ValidationCase{"SchemeHTTP", [](auto& r) { r.webScheme = "http"; }, true},
        ValidationCase{"SchemeHTTPS", [](auto& r) { r.webScheme = "https"; }, true},
        ValidationCase{"SchemeUpperCase", [](auto& r) { r.webScheme = "HTTP"; }, false},
        ValidationCase{"SchemeEmpty", [](auto& r) { r.webScheme = ""; }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ForwardRuleDisplayName, NameOrHostAndPort) {
    NerimTCPForwardRule rule = baseRule();
    EXPECT_EQ(rule.displayName(), "db");
    // Only an empty name falls back to host and port; a single space counts as a name.
    rule.name = " ";
    EXPECT_EQ(rule.displayName(), " ");
    rule.name = "";
    EXPECT_EQ(rule.displayName(), "10.0.0.5:5432");
}

TEST(ForwardRuleJSON, WritesUpperCaseIDAndOnlyPresentOptionals) {
    NerimTCPForwardRule rule = baseRule();
    nlohmann::json written = rule;
    // Whole objects are compared, so a "localPort" or "webScheme" key written as null would fail
    // here. The order of keys doesn't matter.
    EXPECT_EQ(written, nlohmann::json::parse(R"({"id": "3F2504E0-4F89-41D3-9A0C-0305E82C3301",
        "name": "db", "targetHost": "10.0.0.5", "targetPort": 5432,
        "restoreOnConnect": false})"));
    EXPECT_EQ(written.get<NerimTCPForwardRule>(), rule);

    rule.localPort = 15432;
    rule.webScheme = "https";
    rule.restoreOnConnect = true;
    written = rule;
    EXPECT_EQ(written["localPort"], 15432);
    EXPECT_EQ(written["webScheme"], "https");
    EXPECT_EQ(written.get<NerimTCPForwardRule>(), rule);
}

TEST(ForwardRuleJSON, EqualityComparesEveryField) {
    NerimTCPForwardRule withScheme = baseRule();
    withScheme.webScheme = "http";
    EXPECT_NE(withScheme, baseRule());
    NerimTCPForwardRule otherPort = baseRule();
    // The local port now equals the target port, but it still differs from the absent one in the
    // base rule.
    otherPort.localPort = 5432;
    EXPECT_NE(otherPort, baseRule());
}

struct ReadCase {
    const char* name;
    const char* json;
    bool reads;
};

class ForwardRuleReading : public ::testing::TestWithParam<ReadCase> {};

// The text is parsed before the expectation, so a malformed table entry fails the test instead of
// passing as an expected refusal.
TEST_P(ForwardRuleReading, ReadsOrFails) {
    const auto json = nlohmann::json::parse(GetParam().json);
    if (GetParam().reads) {
        EXPECT_NO_THROW((void)json.get<NerimTCPForwardRule>());
    } else {
        // This is the base class of the library's errors, so a missing key and a wrong type both
        // match.
        EXPECT_THROW((void)json.get<NerimTCPForwardRule>(), nlohmann::json::exception);
    }
}

#define RULE_FIELDS(id, port, extra)                                                               \
    "{\"id\": \"" id "\", \"name\": \"\", \"targetHost\": \"h\", \"targetPort\": " port            \
    ", \"restoreOnConnect\": true" extra "}"

// Ports that don't fit 16 bits must be refused, not converted: a plain cast would turn 65536 into
// 0, -1 into 65535 and 80.5 into 80.
INSTANTIATE_TEST_SUITE_P(
    Cases, ForwardRuleReading,
    ::testing::Values(
        ReadCase{"LowerCaseID", RULE_FIELDS("3f2504e0-4f89-41d3-9a0c-0305e82c3301", "1", ""), true},
        // Reading does not validate.
        ReadCase{"TargetPortZero", RULE_FIELDS(RULE_ID, "0", ""), true},
        ReadCase{"NullLocalPort", RULE_FIELDS(RULE_ID, "1", ", \"localPort\": null"), true},
        ReadCase{"UnknownKeys", RULE_FIELDS(RULE_ID, "1", ", \"extra\": [1]"), true},
        ReadCase{"NoRestoreOnConnect",
                 R"({"id": ")" RULE_ID R"(", "name": "", "targetHost": "h", "targetPort": 1})",
                 false},
        ReadCase{"IDNotAUUID", RULE_FIELDS("3F2504E0", "1", ""), false},
        ReadCase{"PortAbove65535", RULE_FIELDS(RULE_ID, "65536", ""), false},
        ReadCase{"NegativePort", RULE_FIELDS(RULE_ID, "-1", ""), false},
        ReadCase{"FractionalPort", RULE_FIELDS(RULE_ID, "80.5", ""), false},
        ReadCase{"PortAsText", RULE_FIELDS(RULE_ID, "\"80\"", ""), false},
        ReadCase{"LocalPortAbove65535", RULE_FIELDS(RULE_ID, "1", ", \"localPort\": 70000"), false},
        ReadCase{"SchemeNotText", RULE_FIELDS(RULE_ID, "1", ", \"webScheme\": 1"), false}),
    [](const auto& info) { return std::string(info.param.name); });

// A null value and a missing key must give the same result, an empty optional.
TEST(ForwardRuleJSON, NullLocalPortAndMissingSchemeReadAsAbsent) {
    const auto rule = nlohmann::json::parse(RULE_FIELDS(RULE_ID, "8080", ", \"localPort\": null"))
                          .get<NerimTCPForwardRule>();
    EXPECT_EQ(rule.localPort, std::nullopt);
    EXPECT_EQ(rule.webScheme, std::nullopt);
    EXPECT_EQ(rule.targetPort, 8080);
    EXPECT_TRUE(rule.restoreOnConnect);
}

} // namespace
} // namespace nerim
