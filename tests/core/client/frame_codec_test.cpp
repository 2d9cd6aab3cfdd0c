/*
 * Checks the framing of messages, a four-byte big-endian length followed by the encoded message,
 * and the texts of the client's errors. Header and body are decoded by separate calls, and both
 * sides of the size limit of 4,194,304 bytes are tried on the header, the encoder and the body. A
 * frame that breaks the framing rules raises NerimProtocolError, while a body that cannot be
 * parsed raises NerimMessageDecodingError.
 */
#include <gtest/gtest.h>

#include <core/client/nerim_frame_codec.h>
#include <core/client/nerim_transport_error.h>
#include <protocol/message_codec.h>
#include <protocol/nerim_protocol_error.h>
#include <support/case_names.h>

namespace nerim {
namespace {

using namespace std::string_literals;

// Writes all the opening tags first and then as many closing tags, so the groups lie inside each
// other. A depth of 2 gives open, open, close, close: 8 bytes, or 4 for each level.
std::string nested(int depth) {
    std::string payload;
    for (int i = 0; i < depth; ++i) {
        payload += "\xA3\x06";
    }
    for (int i = 0; i < depth; ++i) {
        payload += "\xA4\x06";
    }
    return payload;
}

TEST(FrameCodec, EmptyMessageIsFourZeroBytes) {
    const std::string frame = NerimFrameCodec::encode(v1::WireMessage());
    // The s suffix keeps the zero bytes; as a plain C string the literal would compare as empty.
    EXPECT_EQ(frame, "\0\0\0\0"s);
    EXPECT_EQ(NerimFrameCodec::decodeHeader(frame), 0);
    EXPECT_EQ(NerimFrameCodec::decodeBody("").body_case(), v1::WireMessage::BODY_NOT_SET);
}

using test::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it by ADL

// A length of zero or more is the expected result, and the text is then unused. Any negative
// length selects the refusal branch, which compares only the text.
struct HeaderCase {
    std::string name;
    std::string bytes;
    std::int64_t length; // -1: truncatedFrameHeader, -2: frameTooLarge
    std::string text;
};

class FrameHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(FrameHeader, DecodesOrRefuses) {
    const auto& c = GetParam();
    if (c.length >= 0) {
        EXPECT_EQ(NerimFrameCodec::decodeHeader(c.bytes), c.length);
        return;
    }
    try {
        static_cast<void>(NerimFrameCodec::decodeHeader(c.bytes));
        FAIL() << "accepted";
    } catch (const NerimProtocolError& error) {
        // The expected text is a std::string, so this compares characters and not pointers. An
        // exception of another type is not caught here and fails the test.
        EXPECT_EQ(error.what(), c.text);
    }
}

// The bytes are read with the highest first: 0x00400000 is 64 times 65,536, or 4,194,304, the
// largest length allowed. The header must be exactly four bytes, so five bytes are refused with
// the same text as three.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameHeader,
    ::testing::Values(HeaderCase{"LargestAllowed", "\x00\x40\x00\x00"s, 4'194'304, ""},
                      HeaderCase{"OneOverTheLimit", "\x00\x40\x00\x01"s, -2,
                                 "Nerim frame is too large: 4194305 bytes"},
                      HeaderCase{"AllOnes", "\xFF\xFF\xFF\xFF"s, -2,
                                 "Nerim frame is too large: 4294967295 bytes"},
                      HeaderCase{"Empty", ""s, -1, "truncated Nerim frame header"},
                      HeaderCase{"ThreeBytes", "\x00\x00\x00"s, -1, "truncated Nerim frame header"},
                      HeaderCase{"FiveBytes", "\x00\x00\x00\x00\x00"s, -1,
                                 "truncated Nerim frame header"}),
    [](const auto& info) { return info.param.name; });

// A message whose encoding is exactly `size` bytes: a Request with a long id.
v1::WireMessage messageOfSize(std::size_t size) {
    // The first guess leaves 10 bytes for tags and lengths, and the loops then correct it one
    // character at a time. The size must be at least 10, because the subtraction is unsigned.
    // Lengthening the id can also lengthen its length prefix, so callers assert the size they got.
    v1::WireMessage message;
    message.mutable_request()->set_request_id(std::string(size - 10, 'a'));
    while (message.ByteSizeLong() < size) {
        message.mutable_request()->mutable_request_id()->push_back('a');
    }
    while (message.ByteSizeLong() > size) {
        message.mutable_request()->mutable_request_id()->pop_back();
    }
    return message;
}

TEST(FrameCodec, LargestFrameEncodesAndOneByteMoreIsRefused) {
    const auto largest = messageOfSize(4'194'304);
    ASSERT_EQ(largest.ByteSizeLong(), 4'194'304u);
    const std::string frame = NerimFrameCodec::encode(largest);
    // The four header bytes come on top of the limit, which counts the message alone: 4,194,304 +
    // 4.
    EXPECT_EQ(frame.size(), 4'194'308u);
    EXPECT_EQ(NerimFrameCodec::decodeHeader(std::string_view(frame).substr(0, 4)), 4'194'304);
    EXPECT_EQ(NerimFrameCodec::decodeBody(std::string_view(frame).substr(4)).request().request_id(),
              largest.request().request_id());

    const auto over = messageOfSize(4'194'305);
    ASSERT_EQ(over.ByteSizeLong(), 4'194'305u);
    EXPECT_THROW(static_cast<void>(NerimFrameCodec::encode(over)), NerimProtocolError);
    // The frame encoder refuses this message, so the payload is made with the plain message codec.
    // That way decodeBody's own size check is reached, without a header having been decoded first.
    const std::string payload = NerimMessageCodec::encode(over);
    try {
        static_cast<void>(NerimFrameCodec::decodeBody(payload));
        FAIL() << "accepted";
    } catch (const NerimProtocolError& error) {
        EXPECT_EQ(error.kind(), NerimProtocolError::Kind::frameTooLarge);
        EXPECT_EQ(error.length(), 4'194'305);
    }
}

TEST(FrameCodec, UnknownFieldsSurviveARoundTrip) {
    // Field 99 (varint 7) is unknown to WireMessage.
    const std::string payload = "\x98\x06\x07"s;
    const auto message = NerimFrameCodec::decodeBody(payload);
    // Dropping the four header bytes leaves the payload, which must come back byte for byte.
    EXPECT_EQ(NerimFrameCodec::encode(message).substr(4), payload);
}

TEST(FrameCodec, NestingBeyondTheLimitFailsAndGarbageFails) {
    // The two depths lie on either side of the nesting limit. Both payloads are just about 400
    // bytes long, so it is the depth that is refused and not the size.
    EXPECT_NO_THROW(static_cast<void>(NerimFrameCodec::decodeBody(nested(99))));
    EXPECT_THROW(static_cast<void>(NerimFrameCodec::decodeBody(nested(101))),
                 NerimMessageDecodingError);
    // Every byte has its top bit set, which in a varint means that more follows, so the first tag
    // never ends.
    EXPECT_THROW(static_cast<void>(NerimFrameCodec::decodeBody("\xFF\xFF\xFF\xFF\xFF"s)),
                 NerimMessageDecodingError);
}

TEST(ClientErrors, TextsAreBuiltFromTheirPieces) {
    // The expected count is the first argument and the available count the second, the reverse of
    // their order in the text.
    EXPECT_STREQ(NerimTransportError::truncatedStream(4, 0).what(),
                 "QUIC stream ended with 0 bytes available; expected 4");
    EXPECT_STREQ(NerimTransportError::native("x").what(), "Vessa: x");
    EXPECT_STREQ(NerimTransportError::cannotCreateStream().what(),
                 "failed to create a QUIC stream");
    EXPECT_STREQ(NerimTransportError::cancelled().what(), "QUIC connection was cancelled");
    EXPECT_STREQ(NerimTransportError::timedOut().what(), "QUIC connection setup timed out");
    EXPECT_STREQ(NerimTransportError::untrustedPeer().what(),
                 "QUIC peer certificate was not trusted");
    // With an empty message the colon and the space after the code remain, so the text keeps its
    // shape.
    EXPECT_STREQ(NerimProtocolError::server("busy", "").what(), "busy: ");
    EXPECT_STREQ(NerimProtocolError::authenticationFailed("").what(), "authentication failed: ");
}

} // namespace
} // namespace nerim
