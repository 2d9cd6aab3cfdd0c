// The encoder's refusal of string fields that are not UTF-8, wherever in the message they sit,
// with the field named in the error and nothing appended to the output.
#include <string>

#include <gtest/gtest.h>
#include <nerim/terminal/v2/state.pb.h>
#include <nerim/v1/envelope.pb.h>

#include <protocol/message_codec.h>
#include <protocol/message_encoding_error.h>
#include <support/case_names.h>

namespace nerim {
namespace {

using test::PrintTo; // NOLINT(misc-unused-using-decls)

// A text and whether it is well-formed UTF-8, so one test body can serve both outcomes.
struct TextCase {
    const char* name;
    std::string text;
    bool valid;
};

class EncodeUTF8 : public ::testing::TestWithParam<TextCase> {};

// A string at the top of a nested message and one deep in a repeated row of a state.
TEST_P(EncodeUTF8, TopLevelAndDeepStringsAgree) {
    const TextCase& c = GetParam();
    v1::WireMessage envelope;
    envelope.mutable_client_hello()->set_username(c.text);
    terminal::v2::State state;
    auto* row = state.mutable_primary()->add_included_rows();
    row->add_cells()->set_grapheme("a");
    // The bad text goes into the second cell, after a valid one, so checking just the first
    // element of a repeated field would not be enough.
    row->add_cells()->set_grapheme(c.text);
    state.set_title("title");

    // Existing content shows that encodeAppending adds to the buffer; its four bytes are what
    // substr(4) skips before decoding.
    std::string out = "kept";
    if (c.valid) {
        NerimMessageCodec::encodeAppending(envelope, out);
        EXPECT_EQ(
            NerimMessageCodec::decode<v1::WireMessage>(out.substr(4))->client_hello().username(),
            c.text);
        EXPECT_NO_THROW((void)NerimMessageCodec::encode(state));
        return;
    }
    try {
        NerimMessageCodec::encodeAppending(envelope, out);
        // Reached when nothing was thrown. FAIL records the failure and returns from the test
        // body.
        FAIL() << "encoded a string that is not UTF-8";
    } catch (const NerimMessageEncodingError& error) {
        EXPECT_EQ(error.kind(), NerimMessageEncodingErrorKind::invalidUTF8);
        EXPECT_STREQ(error.what(), "string field nerim.v1.ClientHello.username is not valid UTF-8");
    }
    // The buffer must be as it was before the call, without a partly written message.
    EXPECT_EQ(out, "kept");
    try {
        (void)NerimMessageCodec::encode(state);
        // The same rule holds for a string several levels down, and the error names the innermost
        // message type.
        FAIL() << "encoded a state with a grapheme that is not UTF-8";
    } catch (const NerimMessageEncodingError& error) {
        EXPECT_STREQ(error.what(),
                     "string field nerim.terminal.v2.Cell.grapheme is not valid UTF-8");
    }
}

// The valid cases include the upper limit, F4 8F BF BF for U+10FFFF, and the noncharacter U+FFFE,
// which is still well-formed. The invalid ones sit just beyond the rules: F4 90 80 80 would be
// U+110000, ED A0 80 is the surrogate U+D800, and E0 80 AF spells '/' in three bytes where one is
// enough.
INSTANTIATE_TEST_SUITE_P(
    Texts, EncodeUTF8,
    ::testing::Values(TextCase{"Ascii", "plain", true}, TextCase{"TwoBytes", "caf\xC3\xA9", true},
                      TextCase{"LargestCodePoint", "\xF4\x8F\xBF\xBF", true},
                      TextCase{"Noncharacter", "\xEF\xBF\xBE", true},
                      TextCase{"TruncatedSequence", "bad\xC3", false},
                      TextCase{"LoneContinuation", "\x80", false},
                      TextCase{"OverlongNul", std::string("\xC0\x80", 2), false},
                      TextCase{"OverlongThreeBytes", "\xE0\x80\xAF", false},
                      TextCase{"Surrogate", "\xED\xA0\x80", false},
                      TextCase{"AboveLargestCodePoint", "\xF4\x90\x80\x80", false},
                      TextCase{"InvalidLeadByte", "\xFF", false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace nerim
