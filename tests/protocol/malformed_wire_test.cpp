// Malformed input is refused as a whole: nothing partly decoded is handed on and nothing of it
// reaches the log.
#include <string>

#include <gtest/gtest.h>
#include <nerim/v1/envelope.pb.h>

#include <protocol/message_codec.h>
#include <protocol/message_equality.h>
#include <support/case_names.h>

#include "wire_test_bytes.h"

namespace nerim {
namespace {

using test::bytes;

// Writes all the opening tags first and then as many closing ones. A tag is the field number times
// 8 plus the wire type, so 0x63 is 12 * 8 + 3, a group start, and 0x64 is 12 * 8 + 4, its end.
// nestedGroups(2) gives 63 63 64 64, which is well formed, so only the depth can get it refused.
std::string nestedGroups(int levels) {
    // Field 12 is not declared by the envelope, so the groups are kept as unknown fields, each
    // one level deeper than the one around it.
    return std::string(static_cast<std::size_t>(levels), '\x63') +
           std::string(static_cast<std::size_t>(levels), '\x64');
}

using test::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it by ADL

struct MalformedCase {
    const char* name;
    // Held as a std::string because several inputs contain zero bytes, which would end a C string
    // early.
    std::string wire;
};

class MalformedWire : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedWire, IsRefusedWithNothingPartialAndNothingPrinted) {
    v1::WireMessage message;
    // Without old content here, the comparison with an empty message below could not show that a
    // failed decodeInto also clears its target.
    message.mutable_request()->set_request_id("left over from before");
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    const bool decoded = NerimMessageCodec::decodeInto(message, GetParam().wire);
    const auto fresh = NerimMessageCodec::decode<v1::WireMessage>(GetParam().wire);
    // Both captures end before the first expectation, otherwise GoogleTest's own failure text
    // would be swallowed with them.
    const std::string printedOut = ::testing::internal::GetCapturedStdout();
    const std::string printedErr = ::testing::internal::GetCapturedStderr();

    EXPECT_FALSE(decoded);
    EXPECT_FALSE(fresh.has_value());
    EXPECT_TRUE(messagesEqual(message, v1::WireMessage())) << message.DebugString();
    EXPECT_EQ(printedOut, "");
    EXPECT_EQ(printedErr, "");
}

// Some inputs break the outer framing: 0E is 1 * 8 + 6, field 1 with wire type 6, and 0A 05 08 01
// promises five bytes but brings two. Others are framed correctly and fail only inside: in 3A 04
// 0A 02 C3 28 the lead byte C3 needs a continuation byte, and 28 is none.
INSTANTIATE_TEST_SUITE_P(
    Corpus, MalformedWire,
    ::testing::Values(MalformedCase{"FieldZeroVarint", bytes("00 00")},
                      MalformedCase{"FieldZeroLengthDelimited", bytes("02 00")},
                      MalformedCase{"WireType6", bytes("0E 00")},
                      MalformedCase{"WireType7", bytes("0F 00")},
                      MalformedCase{"TruncatedTag", bytes("80")},
                      MalformedCase{"TruncatedVarint", bytes("42 02 08 80")},
                      MalformedCase{"TruncatedLengthDelimited", bytes("0A 05 08 01")},
                      MalformedCase{"LengthPastInput", bytes("22 7F 0A 01 61")},
                      MalformedCase{"LengthAboveTwoGiB", bytes("0A FF FF FF FF 07")},
                      MalformedCase{"InvalidUTF8InNestedString", bytes("0A 03 1A 01 FF")},
                      MalformedCase{"OverlongUTF8InString", bytes("22 04 0A 02 C0 80")},
                      MalformedCase{"SurrogateInString", bytes("22 05 0A 03 ED A0 80")},
                      MalformedCase{"EndGroupWithoutStart", bytes("64")},
                      MalformedCase{"NestingPastTheLimit", nestedGroups(101)},
                      MalformedCase{"InvalidUTF8DeepInTerminalEvent", bytes("3A 04 0A 02 C3 28")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WireNesting, HundredLevelsAreAllowed) {
    // One level less than the refused NestingPastTheLimit input, so the two tests together fix the
    // limit at exactly 100.
    auto envelope = NerimMessageCodec::decode<v1::WireMessage>(nestedGroups(100));
    ASSERT_TRUE(envelope);
    EXPECT_EQ(envelope->body_case(), v1::WireMessage::BODY_NOT_SET);
    // The groups come back as they arrived.
    EXPECT_EQ(NerimMessageCodec::encode(*envelope), nestedGroups(100));
}

} // namespace
} // namespace nerim
