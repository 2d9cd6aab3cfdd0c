/*
 * Checks the rules for TCP forwarding messages in the order a session would use them: capability
 * check, open request, acknowledgment, then data frames. No socket or server is involved: the
 * tests hand built messages straight to the functions and look at the result or the thrown
 * protocol error. Valid envelopes mostly come from the make functions, while the broken ones are
 * assembled by hand. Refusals are compared by their full text, so rewording an error breaks these
 * tests.
 */
#include <string>

#include <gtest/gtest.h>

#include <protocol/protocol_capability.h>
#include <protocol/tcp_forwarding.h>

#include "protocol_error_test_support.h"
#include "wire_test_bytes.h"

namespace nerim {
namespace {

namespace forwarding = NerimTcpForwarding;
using test::protocolErrorText;
using test::unexpected;

// An ID that makeOpenRequest accepts, so host and port alone decide the outcome in the cases that
// use it.
const std::string kMapping(test::workspaceID);

// Sets data and end mark independently, which allows pairs that makeFrame does not produce, such
// as data together with eof.
v1::WireMessage frame(std::string data, bool eof) {
    v1::WireMessage envelope;
    envelope.mutable_forward_frame()->set_data(std::move(data));
    envelope.mutable_forward_frame()->set_eof(eof);
    return envelope;
}

TEST(TcpForwarding, NeedsBothCapabilities) {
    namespace cap = NerimProtocolCapability;
    const NerimNegotiatedProtocol onlyForward{2, {{std::string(cap::forwardTcp), 1}}};
    try {
        forwarding::requireSupport(onlyForward);
        // Without this, a requireSupport that returned normally would skip the catch block and the
        // test would pass.
        FAIL();
    } catch (const NerimProtocolError& error) {
        EXPECT_EQ(error.kind(), NerimProtocolError::Kind::server);
        EXPECT_EQ(error.code(), "unsupported");
        EXPECT_EQ(error.message(), "Server does not support TCP forwarding");
    }
    const NerimNegotiatedProtocol both{
        2, {{std::string(cap::forwardTcp), 1}, {std::string(cap::transportStreamChannels), 1}}};
    EXPECT_NO_THROW(forwarding::requireSupport(both));
}

TEST(TcpForwarding, RefusesRulesOutsideTheirLimits) {
    EXPECT_NO_THROW((void)forwarding::makeOpenRequest(kMapping, std::string(253, 'h'), 65535));
    // Each entry breaks one limit and keeps the other value valid. The edges sit right beside the
    // accepted call above: 254 characters against 253, and port 65536 against 65535.
    for (const auto& [boundHost, boundPort] :
         std::initializer_list<std::pair<std::string, std::uint32_t>>{{"", 80},
                                                                      {std::string(254, 'h'), 80},
                                                                      {"a b", 80},
                                                                      {"a\nb", 80},
                                                                      {"a\x01", 80},
                                                                      {"host", 0},
                                                                      {"host", 65536}}) {
        // The init captures copy the two names because a C++17 lambda cannot capture structured
        // bindings directly.
        EXPECT_EQ(protocolErrorText([&, host = boundHost, port = boundPort] {
                      (void)forwarding::makeOpenRequest(kMapping, host, port);
                  }),
                  unexpected("Invalid forwarding rule"))
            << boundHost << ":" << boundPort;
    }
    // Host and port are valid here, so the refusal can come only from the ID.
    EXPECT_EQ(protocolErrorText([] { (void)forwarding::makeOpenRequest("RULE", "h", 1); }),
              unexpected("Invalid forwarding rule"));
}

TEST(TcpForwarding, AcknowledgementIsAnAckForThisRequest) {
    // Builds a response for the given request ID and lets fill choose its body; an empty fill
    // leaves the response without one.
    const auto reply = [](const std::string& id, auto fill) {
        v1::WireMessage envelope;
        envelope.mutable_response()->set_request_id(id);
        fill(*envelope.mutable_response());
        return envelope;
    };
    EXPECT_NO_THROW(forwarding::acceptAcknowledgement(
        "r", reply("r", [](v1::Response& r) { r.mutable_ack()->set_message("open"); })));
    // The body is a proper ack, but it answers request s while r is waiting, so the ID mismatch
    // alone must refuse it.
    EXPECT_EQ(protocolErrorText([&] {
                  forwarding::acceptAcknowledgement(
                      "r", reply("s", [](v1::Response& r) { r.mutable_ack(); }));
              }),
              unexpected("Invalid forwarding response"));
    EXPECT_EQ(protocolErrorText([&] { forwarding::acceptAcknowledgement("r", frame("x", false)); }),
              unexpected("Invalid forwarding response"));
    // With the right ID and the wrong body the message changes: the envelope passed the first
    // check and failed on its content.
    EXPECT_EQ(protocolErrorText([&] {
                  forwarding::acceptAcknowledgement(
                      "r", reply("r", [](v1::Response& r) { r.mutable_list(); }));
              }),
              unexpected("Expected forwarding acknowledgment"));
    EXPECT_EQ(protocolErrorText([&] {
                  forwarding::acceptAcknowledgement("r", reply("r", [](v1::Response&) {}));
              }),
              unexpected("Expected forwarding acknowledgment"));
    // An error sent by the peer comes out as its own code and message, without the wording used
    // for malformed replies.
    EXPECT_EQ(protocolErrorText([&] {
                  forwarding::acceptAcknowledgement("r", reply("r", [](v1::Response& r) {
                                                        r.mutable_error()->set_code(
                                                            "target_timeout");
                                                        r.mutable_error()->set_message("slow");
                                                    }));
              }),
              "target_timeout: slow");
}

TEST(TcpForwarding, FramesCarryDataOrTheEndMark) {
    // 32768 bytes is the largest payload; one byte more is refused below, both when making and
    // when accepting a frame.
    const v1::WireMessage full = forwarding::makeFrame(std::string(32768, 'd'));
    EXPECT_FALSE(full.forward_frame().eof());
    EXPECT_EQ(forwarding::acceptFrame(full).data().size(), 32768u);
    // Empty data is how a caller asks for the end mark, so an empty chunk must not be passed to
    // makeFrame in mid-stream.
    const v1::WireMessage end = forwarding::makeFrame("");
    EXPECT_TRUE(end.forward_frame().eof());
    EXPECT_NO_THROW((void)forwarding::acceptFrame(end));
    EXPECT_EQ(protocolErrorText([] { (void)forwarding::makeFrame(std::string(32769, 'd')); }),
              unexpected("Oversized forwarding data"));
    // In order: one byte too many, neither data nor end mark, both at once, and an envelope that
    // holds no frame.
    for (const v1::WireMessage& bad : {frame(std::string(32769, 'd'), false), frame("", false),
                                       frame("x", true), v1::WireMessage()}) {
        EXPECT_EQ(protocolErrorText([&] { (void)forwarding::acceptFrame(bad); }),
                  unexpected("Invalid forwarding frame"));
    }
}

} // namespace
} // namespace nerim
