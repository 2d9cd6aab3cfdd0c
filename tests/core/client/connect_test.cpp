/*
 * Follows a connection from the QUIC handshake through hello and authentication, and checks which
 * error each failure along the way ends in. Most tests shape the server through its config before
 * startServer and then connect once, reading the error as text. The deadline tests start the
 * attempt as a task and move a fake clock from the test's thread, so that 15 seconds pass without
 * a real wait. The two tables at the end cover broken handshake frames and edited authentication
 * results.
 */
#include <protocol/protocol_capability.h>
#include <support/case_names.h>

#include "client_fixture.h"

namespace nerim {
namespace {

namespace cap = NerimProtocolCapability;
using testing::ClientFixture;

class Connect : public ClientFixture {};

TEST_F(Connect, Ed25519AndRSAIdentitiesAuthenticate) {
    auto rsa = NerimIdentity::generate(NerimKeyAlgorithm::rsa);
    test::NerimTestServerConfig config;
    config.authorizedKeys = {identity.authorizedKey(), rsa.authorizedKey()};
    startServer(std::move(config));
    // Kept aside because the loop replaces identity, while the frame check at the end needs the
    // key of the first connection.
    const std::string firstKey = identity.authorizedKey();
    for (const auto& key : {identity, rsa}) {
        // connectWith reads this member, so replacing it chooses the key for the next connect.
        identity = key;
        connect();
        EXPECT_EQ(run([this]() { return client->streamEpoch(); }), 0x5eedu);
        EXPECT_EQ(run([this]() { return client->authenticatedServerInstance(); }),
                  "7f1d6a52-3c4b-4e8a-9d10-5b2f8c6e1a93");
        auto negotiated = run([this]() { return client->negotiatedProtocol(); });
        ASSERT_TRUE(negotiated);
        EXPECT_TRUE(negotiated->supports(cap::datagramState, 2));
        run([this]() { return client->disconnect(); });
    }
    // The handshake stream carried exactly hello, then authentication.
    auto frames = server->receivedFrames();
    // Each of the two connections sends at least a hello and an authentication, which makes four
    // frames. The first two must share one connection and one stream.
    ASSERT_GE(frames.size(), 4u);
    EXPECT_EQ(frames[0].message.body_case(), v1::WireMessage::kClientHello);
    EXPECT_EQ(frames[1].message.body_case(), v1::WireMessage::kAuthRequest);
    EXPECT_EQ(frames[1].message.auth_request().public_key(), firstKey);
    EXPECT_EQ(frames[1].connection, frames[0].connection);
    EXPECT_EQ(frames[1].stream, frames[0].stream);
}

TEST_F(Connect, AnUnknownKeyIsRefusedByTheServersCheck) {
    test::NerimTestServerConfig config;
    // Naming a fresh key keeps startServer from adding the fixture's own, so the client signs in
    // with a key that the server does not know.
    config.authorizedKeys = {NerimIdentity::generate(NerimKeyAlgorithm::ed25519).authorizedKey()};
    startServer(std::move(config));
    EXPECT_EQ(errorText([this]() { return connectWith(profile()); }), "auth_failed: unknown key");
}

TEST_F(Connect, DatagramMismatchRetriesOnceWithoutTheDatagramOffer) {
    test::NerimTestServerConfig config;
    // Called with the connection's index. The first connection gets a fixed selection; for later
    // ones the empty optional leaves the choice to the server.
    config.selectionOverride =
        [](std::size_t connection) -> std::optional<NerimNegotiatedProtocol::CapabilityVersions> {
        if (connection == 0) {
            // Everything the negotiation itself demands of the datagram capability, but not
            // the semantic diffs that datagrams also need.
            return NerimNegotiatedProtocol::CapabilityVersions{
                {std::string(cap::datagramState), 2},
                {std::string(cap::sessionObjects), 1},
                {std::string(cap::stateAck), 1},
                {std::string(cap::semanticState), 2},
                {std::string(cap::transportStreamChannels), 1}};
        }
        return std::nullopt;
    };
    startServer(std::move(config));
    connect();
    // The first connection sends its hello, finds the selection unusable and is given up before it
    // authenticates. The second sends a hello and an authentication. That makes 2 handshakes, 2
    // hellos and 1 authentication; a second authentication would mean that the client had signed
    // in on the unusable connection too.
    EXPECT_EQ(server->quicRecord().handshakes, 2u);
    auto frames = server->receivedFrames();
    std::size_t hellos = 0;
    std::size_t auths = 0;
    for (const auto& frame : frames) {
        hellos += frame.message.has_client_hello() ? 1 : 0;
        auths += frame.message.has_auth_request() ? 1 : 0;
    }
    EXPECT_EQ(hellos, 2u);
    EXPECT_EQ(auths, 1u);
    auto negotiated = run([this]() { return client->negotiatedProtocol(); });
    // The retry must end without datagrams in any version, so the check asks for version 1 and not
    // just 2.
    EXPECT_FALSE(negotiated->supports(cap::datagramState, 1));
}

TEST_F(Connect, ASilentServerTimesOutAtTheDeadline) {
    test::NerimTestServerConfig config;
    // The connection comes up and the server reads the hello, but it never answers, so the
    // deadline is what ends the attempt.
    config.fault = {test::FrameFault::silence, test::FaultPoint::serverHello, std::nullopt};
    startServer(std::move(config));
    // Declared before the attempt, which holds a pointer to it, so the clock is destroyed after
    // the task handle.
    FakeClock<ContinuousClockTag> clock;
    auto attempt = Task<std::shared_ptr<NerimClient>>::spawn(
        core.executor(), [this, &clock]() { return connectWith(profile(), &clock); });
    // First the hello must have reached the server, then the attempt must be asleep on the fake
    // clock. If the clock moved before that sleep began, the deadline would be counted from a
    // later time and the 15 seconds below would not reach it.
    ASSERT_TRUE(server->waitForFrames([](const auto& frames) { return !frames.empty(); }));
    ASSERT_TRUE(clock.waitForSleepers(1));
    // The deadline is 15 seconds. At 14 the attempt must still be running, and the short real
    // pause gives an early timeout the chance to show. One more second ends it.
    clock.advance(std::chrono::seconds(14));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(attempt.isFinished());
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(errorText([attempt]() { return attempt.value(); }),
              "QUIC connection setup timed out");
}

TEST_F(Connect, AnUnknownCertificateAsksForTrustAndAnAcceptedOneConnects) {
    startServer();
    // Written with try and catch because the contents of the exception are needed, both for the
    // checks and for the confirmation.
    try {
        run([this]() { return connectWith(profile(NerimHostTrustPolicy::strict)); });
        FAIL() << "connected to an unknown host";
    } catch (const NerimHostTrustRequest& request) {
        // No expected fingerprint means that the host is new, as opposed to a known host that
        // presents another certificate.
        EXPECT_TRUE(request.expectedFingerprints.empty());
        EXPECT_EQ(request.presentedFingerprint,
                  NerimKnownHosts::fingerprint(server->certificateDER()));
        // Accepts the presented certificate for this host. Without it the second strict connect
        // below would ask again.
        run([this, request]() { return knownHosts->confirmTrustRequest(request); });
    }
    client = run([this]() { return connectWith(profile(NerimHostTrustPolicy::strict)); });
    EXPECT_TRUE(client);
}

TEST_F(Connect, AStalePendingRequestIsNotReportedForAnotherFailure) {
    startServer();
    // Taken while the server runs, as its port is needed after the server is gone.
    const auto strict = profile(NerimHostTrustPolicy::strict);
    EXPECT_THROW(run([this, strict]() { return connectWith(strict); }), NerimHostTrustRequest);
    // The request stays pending for the sheet; a later attempt that never reaches a
    // certificate fails with its own error.
    server.reset();
    FakeClock<ContinuousClockTag> clock;
    auto attempt = Task<std::shared_ptr<NerimClient>>::spawn(
        core.executor(), [this, strict, &clock]() { return connectWith(strict, &clock); });
    ASSERT_TRUE(clock.waitForSleepers(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the closed port answers
    clock.advance(std::chrono::seconds(15));
    // A trust request here would mean that the one left from the first attempt had been reported
    // again, although this attempt never saw a certificate.
    EXPECT_EQ(errorText([attempt]() { return attempt.value(); }),
              "QUIC connection refused: nothing listens on the host's UDP port");
}

TEST_F(Connect, AClosedPortIsRefusedAtTheDeadline) {
    startServer();
    // Keeps the port of a server that is about to go, which gives the test a port where nothing
    // listens.
    const auto closed = profile();
    server.reset();
    FakeClock<ContinuousClockTag> clock;
    auto attempt = Task<std::shared_ptr<NerimClient>>::spawn(
        core.executor(), [this, closed, &clock]() { return connectWith(closed, &clock); });
    ASSERT_TRUE(clock.waitForSleepers(1));
    // The port answers unreachable at once; the attempt still waits for its deadline, as a
    // server may come up meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    clock.advance(std::chrono::seconds(14));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(attempt.isFinished());
    clock.advance(std::chrono::seconds(1));
    // Catches the transport error by its own type to check the kind as well as the text. Any other
    // exception leaves the test body, and GoogleTest reports it as a failure.
    try {
        run([attempt]() { return attempt.value(); });
        FAIL() << "connected to a closed port";
    } catch (const NerimTransportError& error) {
        EXPECT_EQ(error.kind(), NerimTransportError::Kind::portRefused);
        EXPECT_STREQ(error.what(),
                     "QUIC connection refused: nothing listens on the host's UDP port");
    }
}

using test::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it by ADL

// One way to break the handshake: what goes wrong, at which of the server's messages, and the
// error that the client must report.
struct HandshakeFault {
    const char* name;
    test::FrameFault fault;
    test::FaultPoint point;
    const char* text; // empty: any decoding error
};

class HandshakeFaults : public ClientFixture,
                        public ::testing::WithParamInterface<HandshakeFault> {};

TEST_P(HandshakeFaults, EndInTheirError) {
    const auto& c = GetParam();
    test::NerimTestServerConfig config;
    config.fault = {c.fault, c.point, std::nullopt};
    startServer(std::move(config));
    // Uses connectWith and not connect, so the client member stays null and TearDown has nothing
    // to disconnect.
    const std::string text = errorText([this]() { return connectWith(profile()); });
    if (std::string(c.text).empty()) {
        // Payloads that cannot be parsed share one fixed text, however their bytes were broken.
        EXPECT_EQ(text, "Nerim message could not be decoded");
    } else {
        EXPECT_EQ(text, c.text);
    }
}

// The frame header is 4 bytes long: a cut header leaves 2 of them and an ended stream 0, as the
// texts say. The frame over the limit announces 4194305 bytes, one more than 4 MiB (4 * 1024 *
// 1024 = 4194304).
INSTANTIATE_TEST_SUITE_P(
    Cases, HandshakeFaults,
    ::testing::Values(
        HandshakeFault{"HelloWrongBody", test::FrameFault::wrongBody, test::FaultPoint::serverHello,
                       "unexpected Nerim message: expected ServerHello"},
        HandshakeFault{"HelloNoBody", test::FrameFault::missingBody, test::FaultPoint::serverHello,
                       "unexpected Nerim message: expected ServerHello"},
        HandshakeFault{"HelloOverLimit", test::FrameFault::lengthOverLimit,
                       test::FaultPoint::serverHello, "Nerim frame is too large: 4194305 bytes"},
        HandshakeFault{"HelloTruncatedHeader", test::FrameFault::truncatedHeader,
                       test::FaultPoint::serverHello,
                       "QUIC stream ended with 2 bytes available; expected 4"},
        HandshakeFault{"HelloGarbage", test::FrameFault::garbagePayload,
                       test::FaultPoint::serverHello, ""},
        HandshakeFault{"HelloDeep", test::FrameFault::deepNesting, test::FaultPoint::serverHello,
                       ""},
        HandshakeFault{"HelloReset", test::FrameFault::resetStream, test::FaultPoint::serverHello,
                       "Vessa: stream reset by peer: error 257"},
        HandshakeFault{"AuthWrongBody", test::FrameFault::missingBody, test::FaultPoint::authResult,
                       "unexpected Nerim message: expected AuthResult"},
        HandshakeFault{"AuthEnded", test::FrameFault::endOfStream, test::FaultPoint::authResult,
                       "QUIC stream ended with 0 bytes available; expected 4"}),
    [](const auto& info) { return std::string(info.param.name); });

// The fields written into the server's authentication result, and the error text that the client
// must make of them.
struct AuthEdit {
    const char* name;
    bool ok;
    const char* code;
    const char* message;
    std::uint64_t epoch;
    const char* text; // empty: success
};

class AuthResults : public ClientFixture, public ::testing::WithParamInterface<AuthEdit> {};

TEST_P(AuthResults, AreJudged) {
    const auto& c = GetParam();
    test::NerimTestServerConfig config;
    // Holds its own copy of the case, since the server calls this later, during the handshake.
    config.editAuthResult = [c](v1::AuthResult& result) {
        result.set_ok(c.ok);
        result.set_error_code(c.code);
        result.set_message(c.message);
        result.set_stream_epoch(c.epoch);
    };
    startServer(std::move(config));
    EXPECT_EQ(errorText([this]() { return connectWith(profile()); }),
              std::string(c.text).empty() ? "<no error>" : c.text);
}

// The ok flag decides, so a code sent along with it is no error. A refusal reads as code, colon,
// message; with an empty code "authentication failed" takes its place, which leaves nothing after
// the colon when the message is empty too. An epoch of 0 counts as missing and fails even a result
// that is ok.
INSTANTIATE_TEST_SUITE_P(
    Cases, AuthResults,
    ::testing::Values(AuthEdit{"OkWithCode", true, "warn", "x", 9, ""},
                      AuthEdit{"RefusedWithCode", false, "denied", "go away", 9, "denied: go away"},
                      AuthEdit{"RefusedSilently", false, "", "", 9, "authentication failed: "},
                      AuthEdit{"NoEpoch", true, "", "", 0,
                               "unexpected Nerim message: AuthResult has no stream channel epoch"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace nerim
