// GCC 12 takes the inlined frame allocation of Asio's awaitable in the attach grant's one-shot
// continuation for a mismatched new/delete pair, a false positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <protocol/stream_hello.h>
#include <support/case_names.h>

#include "client_fixture.h"

namespace nerim {
namespace {

using testing::ClientFixture;

class RequestStreams : public ClientFixture {};

// Sends requests of several kinds first and only then goes through the frames the server recorded,
// comparing each request with the hello of its own stream.
TEST_F(RequestStreams, EveryStreamHelloCarriesTheEpochKindAndHandle) {
    startServer();
    connect();
    const std::string workspace = server->defaultWorkspaceID();
    run([this]() { return client->list(); });
    run([this]() { return client->fileCapabilities(); });
    auto status = run([this]() {
        return client->beginUpload("0b8c7d4e-1f2a-4b3c-9d8e-7f6a5b4c3d2e", "/up", 0, "", false,
                                   0644);
    });
    EXPECT_EQ(status.state, "open");
    auto terminal = run([this, workspace]() {
        return client->spawn(workspace,
                             NerimSpawnOptions{"sh", {"/bin/sh"}, "", 24, 80, "xterm-256color"});
    });
    // The return type has to be spelled out: a lambda that uses co_return can't have it deduced.
    const bool writable = run([this, terminal, workspace]() -> asio::awaitable<bool> {
        auto grant =
            co_await client->requestAttach(terminal.id, workspace, false, false, "", false);
        grant.parameters.stream->close();
        co_return !grant.parameters.readOnly;
    });
    EXPECT_TRUE(writable);

    // Filled in the same pass that checks the requests, so a hello is found only if it was
    // recorded before the request on that stream.
    std::map<std::int64_t, v1::StreamHello> hellos;
    std::size_t requests = 0;
    for (const auto& frame : server->receivedFrames()) {
        if (frame.message.has_stream_hello()) {
            hellos[frame.stream] = frame.message.stream_hello();
        }
        if (frame.message.has_request()) {
            ++requests;
            const auto& request = frame.message.request();
            // Must stop the test here, because the lookup below would insert an empty hello for an
            // unknown stream and compare against that.
            ASSERT_EQ(hellos.count(frame.stream), 1u) << request.DebugString();
            const auto& hello = hellos[frame.stream];
            // The expected channel comes from the client library's own mapping. The branches below
            // repeat some kinds and handles as literal values, so a mistake in that mapping can't
            // hide by being on both sides.
            const auto expected = NerimStreamHello::channelFor(request);
            EXPECT_EQ(hello.version(), 1u);
            EXPECT_EQ(hello.epoch(), 0x5eedu);
            EXPECT_EQ(hello.channel_kind(), expected.kind);
            EXPECT_EQ(hello.handle(), expected.handle);
            EXPECT_EQ(hello.request_id(), request.request_id());
            if (request.has_attach()) {
                EXPECT_EQ(hello.channel_kind(), v1::STREAM_CHANNEL_KIND_TERMINAL);
                EXPECT_EQ(hello.handle(), terminal.id);
            }
            if (request.has_begin_upload()) {
                EXPECT_EQ(hello.handle(), "0b8c7d4e-1f2a-4b3c-9d8e-7f6a5b4c3d2e");
            }
            if (request.has_list()) {
                EXPECT_EQ(hello.channel_kind(), v1::STREAM_CHANNEL_KIND_CONTROL);
                EXPECT_EQ(hello.handle(), "");
            }
        }
    }
    // One each for list, file capabilities, upload, spawn and attach. Without this count the loop
    // would also pass if no request had been recorded.
    EXPECT_EQ(requests, 5u);
}

TEST_F(RequestStreams, WithoutStreamChannelsTheRequestIsTheFirstFrame) {
    test::NerimTestServerConfig config;
    config.support = NerimProtocolSupport{1, 2, {}};
    // The only capability this server offers, so stream channels are not negotiated and no frame
    // may carry a hello.
    config.support.capabilities.push_back({"session.objects", 1, 1});
    startServer(std::move(config));
    connect();
    run([this]() { return client->list(); });
    for (const auto& frame : server->receivedFrames()) {
        EXPECT_FALSE(frame.message.has_stream_hello());
    }
}

TEST_F(RequestStreams, ARequestWithoutCommandOpensNoStream) {
    startServer();
    connect();
    // Taken after connecting, so streams opened by the connection itself are part of the baseline
    // and only a new one would change the size.
    const auto before = server->quicRecord().stream_bytes.size();
    EXPECT_EQ(errorText([this]() { return client->request(v1::Request()); }),
              "unexpected Nerim message: request has no command");
    EXPECT_EQ(server->quicRecord().stream_bytes.size(), before);
}

TEST_F(RequestStreams, AnErrorResultIsReturnedAsAResponse) {
    test::NerimTestServerConfig config;
    // Answers whatever request arrives with an error result. The generic request() hands it back
    // as a response, while typed calls such as renameTerminal turn a server error into an
    // exception.
    config.replyOverride = [](const v1::Request&) -> std::optional<v1::Response> {
        v1::Response response;
        response.mutable_error()->set_code("busy");
        return response;
    };
    startServer(std::move(config));
    connect();
    v1::Request command;
    // Selects the command in the message. The list command has no fields to set, but without this
    // the request would be refused as having no command.
    command.mutable_list();
    auto response = run([this, command]() { return client->request(command); });
    EXPECT_EQ(response.error().code(), "busy");
}

using test::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it by ADL

struct RequestFault {
    // Also becomes the last part of the test's name, so it has to be unique and made of letters,
    // digits or underscores.
    const char* name;
    test::FrameFault fault;
    const char* text; // empty: any decoding error
};

class RequestFaults : public ClientFixture, public ::testing::WithParamInterface<RequestFault> {};

TEST_P(RequestFaults, EndInTheirErrorWithoutAHang) {
    const auto& c = GetParam();
    startServer();
    connect();
    // The fault is limited to list requests, which is the request sent next.
    server->setFault({c.fault, test::FaultPoint::request, v1::Request::kList});
    const std::string text = errorText([this]() { return client->list(); });
    // This test has to come before the one for an empty text: the two ID cases also leave their
    // text empty, and would otherwise be expected to fail in decoding. Only the start of the
    // message is compared, as the rest depends on the request's ID.
    if (c.fault == test::FrameFault::mismatchedID || c.fault == test::FrameFault::upperCaseID) {
        EXPECT_TRUE(text.starts_with("response request ID mismatch: expected ")) << text;
    } else if (std::string(c.text).empty()) {
        EXPECT_EQ(text, "Nerim message could not be decoded");
    } else {
        EXPECT_EQ(text, c.text);
    }
    // The connection is still usable for other requests.
    server->setFault({});
    // The fault has been cleared, so this succeeds only if the earlier failure stayed within its
    // own request and did not end the connection.
    EXPECT_NO_THROW(run([this]() { return client->list(); }));
}

// The sizes in the texts follow from the framing: a frame starts with a 4-byte length, so a header
// cut short reports 2 of 4 bytes and a stream that ends at once reports 0 of 4. The length over
// the limit is 4 MiB plus one, 4,194,304 + 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestFaults,
    ::testing::Values(RequestFault{"OverLimit", test::FrameFault::lengthOverLimit,
                                   "Nerim frame is too large: 4194305 bytes"},
                      RequestFault{"TruncatedHeader", test::FrameFault::truncatedHeader,
                                   "QUIC stream ended with 2 bytes available; expected 4"},
                      RequestFault{"Garbage", test::FrameFault::garbagePayload, ""},
                      RequestFault{"Deep", test::FrameFault::deepNesting, ""},
                      RequestFault{"WrongBody", test::FrameFault::wrongBody,
                                   "unexpected Nerim message: expected Response"},
                      RequestFault{"NoBody", test::FrameFault::missingBody,
                                   "unexpected Nerim message: expected Response"},
                      RequestFault{
                          "NoResult", test::FrameFault::missingResult,
                          "unexpected Nerim message: wrong response type for list request"},
                      RequestFault{"OtherID", test::FrameFault::mismatchedID, ""},
                      RequestFault{"UpperCaseID", test::FrameFault::upperCaseID, ""},
                      RequestFault{"Reset", test::FrameFault::resetStream,
                                   "Vessa: stream reset by peer: error 257"},
                      RequestFault{"Ended", test::FrameFault::endOfStream,
                                   "QUIC stream ended with 0 bytes available; expected 4"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RequestStreams, ASilentReplyIsEndedByCancellation) {
    startServer();
    connect();
    server->setFault({test::FrameFault::silence, test::FaultPoint::request, v1::Request::kList});
    // Started as a task of its own, since the server stays silent and waiting for the result here
    // would block the test.
    auto pending = Task<std::vector<NerimTerminalSummary>>::spawn(
        core.executor(), [this]() { return client->list(); });
    // Cancelling before the request has reached the server would test a different case, so the
    // test first waits until the client can only be waiting for the reply.
    ASSERT_TRUE(server->waitForFrames([](const auto& frames) {
        return std::any_of(frames.begin(), frames.end(),
                           [](const auto& f) { return f.message.has_request(); });
    }));
    pending.cancel();
    // Waits for the task's own outcome after the cancellation. A call that ignored it would hang
    // here instead of ending in the expected error.
    EXPECT_EQ(errorText([pending]() { return pending.value(WhenAwaiterCancelled::keepWaiting); }),
              "CancellationError");
}

} // namespace
} // namespace nerim
