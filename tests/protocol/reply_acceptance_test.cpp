/*
 * Feeds hand-built protobuf messages to the client's protocol checks, from sending a request and
 * accepting its reply through the handshake, terminal events and stream hellos to the error texts.
 * Most tests run the call under protocolErrorText, which yields the error's text or "(no error)",
 * and compare that with a literal, passed through unexpected where the error carries that helper's
 * wording. Reply acceptance is table driven: a row fills a request and a response, and replyWith
 * puts the response into an envelope under the request's ID. The tests share no mutable state, but
 * inside a test later steps often reuse and alter the same message, so the order of statements
 * matters there.
 */
#include <string>

#include <gtest/gtest.h>

#include <protocol/handshake.h>
#include <protocol/protocol_capability.h>
#include <protocol/request_envelope.h>
#include <protocol/response_acceptance.h>
#include <protocol/stream_hello.h>
#include <protocol/terminal_stream_envelope.h>
#include <support/case_names.h>

#include "protocol_error_test_support.h"
#include "wire_test_bytes.h"

namespace nerim {
namespace {

using test::protocolErrorText;
using test::unexpected;

// Has the stream channel capability, while a default-constructed NerimNegotiatedProtocol lacks it.
// The AuthResult test runs the same message against both to show that the epoch counts only under
// this capability.
NerimNegotiatedProtocol withStreamChannels() {
    return {2, {{std::string(NerimProtocolCapability::transportStreamChannels), 1}}};
}

// The ID is set before fill runs, so fill needs to choose only the result. A fill that does
// nothing gives a reply with a valid ID and no result, which is a case of its own below.
v1::WireMessage replyWith(const std::string& requestID,
                          const std::function<void(v1::Response&)>& fill) {
    v1::WireMessage envelope;
    // Calling mutable_response selects the response payload even if fill adds nothing. Without it
    // the envelope would fail as "expected Response" before the result was looked at.
    envelope.mutable_response()->set_request_id(requestID);
    fill(*envelope.mutable_response());
    return envelope;
}

// Freshness is tested by drawing two IDs and comparing them; the form is tested on the first one
// only. The version and variant digits are not checked.
TEST(RequestID, IsAFreshLowerCaseUUID) {
    const std::string a = NerimRequestEnvelope::makeRequestID();
    const std::string b = NerimRequestEnvelope::makeRequestID();
    EXPECT_NE(a, b);
    // Asserted, not just expected, because the loop runs to a.size(): a string of 20 characters
    // would never reach index 23, and the hyphen there would go unchecked.
    ASSERT_EQ(a.size(), 36u);
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The groups have 8, 4, 4, 4 and 12 digits, so the hyphens fall at 8, 8+5=13, 18 and 23,
        // and the last group fills 24 to 35.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            EXPECT_EQ(a[i], '-');
        } else {
            EXPECT_TRUE((a[i] >= '0' && a[i] <= '9') || (a[i] >= 'a' && a[i] <= 'f')) << a;
        }
    }
}

TEST(RequestEnvelope, RefusesToSendARequestWithoutCommand) {
    v1::Request request;
    // The ID is filled in so that the absent command is the only thing left to object to.
    request.set_request_id("a");
    EXPECT_EQ(protocolErrorText([&] { NerimRequestEnvelope::checkSendable(request); }),
              unexpected("request has no command"));
}

using test::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it by ADL

// One row of the acceptance table. The name becomes part of the GoogleTest name, so it must be
// unique in the table and hold only letters, digits or underscores.
struct AcceptanceCase {
    const char* name;
    // Selects the command in the request. Calling the mutable_ accessor is enough, as the kind of
    // command decides which result is accepted; its fields stay at their defaults.
    std::function<void(v1::Request&)> command;
    // Fills the smallest result that must be accepted for the command, including a nested message
    // where acceptance depends on one.
    std::function<void(v1::Response&)> expected;
    // The bare text, without the wording that unexpected adds. The same text has to appear for an
    // absent result and for a result of another kind.
    const char* wrongResultText;
};

// A named function, since both the List row and the request ID test need this result.
void list(v1::Response& r) {
    r.mutable_list();
}

class ResultAcceptance : public ::testing::TestWithParam<AcceptanceCase> {};

// Each row is tried with four replies under the matching ID "r1": the expected result, no result,
// a result of another kind, and a server error. This keeps the ID check out of play, so the
// outcome depends on the result alone.
TEST_P(ResultAcceptance, AcceptsTheExpectedMemberAndNamesTheRequestOtherwise) {
    v1::Request request;
    request.set_request_id("r1");
    GetParam().command(request);
    // The expected member is the request's value.
    const v1::WireMessage good = replyWith("r1", GetParam().expected);
    EXPECT_EQ(protocolErrorText([&] { (void)NerimResponseAcceptance::accept(request, good); }),
              "(no error)");
    const std::string wrong = unexpected(GetParam().wrongResultText);
    // No result, and a result of another member.
    EXPECT_EQ(protocolErrorText([&] {
                  (void)NerimResponseAcceptance::accept(request, replyWith("r1", [](auto&) {}));
              }),
              wrong);
    // The wrong result must be wrong for every row. A list does for all commands but List itself,
    // which gets an ack instead; an ack for all would be correct for Close or RemoveFile.
    const bool expectsList = good.response().result_case() == v1::Response::kList;
    const v1::WireMessage other = replyWith("r1", [expectsList](v1::Response& r) {
        if (expectsList) {
            r.mutable_ack()->set_message("fine");
        } else {
            r.mutable_list();
        }
    });
    EXPECT_EQ(protocolErrorText([&] { (void)NerimResponseAcceptance::accept(request, other); }),
              wrong);
    // An error result is the server's error, whatever the command.
    const v1::WireMessage error = replyWith("r1", [](v1::Response& r) { r.mutable_error(); });
    // The text is the code, a colon with a space, and the message. Both are empty here, so only ":
    // " remains, and it is not put through unexpected because the error comes from the server.
    EXPECT_EQ(protocolErrorText([&] { (void)NerimResponseAcceptance::accept(request, error); }),
              ": ");
}

// A new command needs a row here with its own result and text. Spawn, workspace creation and
// renaming, file stat and begin download fill a nested message, because the bare result is
// refused, as the IncompletePayload table shows. Several commands share a text: all five upload
// steps, for example, expect an upload status and fail with the same words.
INSTANTIATE_TEST_SUITE_P(
    Table, ResultAcceptance,
    ::testing::Values(
        AcceptanceCase{"List", [](auto& q) { q.mutable_list(); }, list,
                       "wrong response type for list request"},
        AcceptanceCase{"ListWorkspaces", [](auto& q) { q.mutable_list_workspaces(); },
                       [](auto& r) { r.mutable_workspace_list(); },
                       "wrong response type for workspace list"},
        AcceptanceCase{"CreateWorkspace", [](auto& q) { q.mutable_create_workspace(); },
                       [](auto& r) { r.mutable_workspace()->mutable_workspace(); },
                       "wrong response type for workspace mutation"},
        AcceptanceCase{"RenameWorkspace", [](auto& q) { q.mutable_rename_workspace(); },
                       [](auto& r) { r.mutable_workspace()->mutable_workspace(); },
                       "wrong response type for workspace mutation"},
        AcceptanceCase{"DeleteWorkspace", [](auto& q) { q.mutable_delete_workspace(); },
                       [](auto& r) { r.mutable_ack(); },
                       "wrong response type for workspace deletion"},
        AcceptanceCase{"ListTerminals", [](auto& q) { q.mutable_list_terminals(); },
                       [](auto& r) { r.mutable_terminal_list(); },
                       "wrong response type for terminal list"},
        AcceptanceCase{"ListAttachments", [](auto& q) { q.mutable_list_attachments(); },
                       [](auto& r) { r.mutable_attachment_list(); },
                       "wrong response type for attachment list"},
        AcceptanceCase{"Spawn", [](auto& q) { q.mutable_spawn(); },
                       [](auto& r) { r.mutable_spawn()->mutable_terminal(); },
                       "wrong response type for spawn request"},
        AcceptanceCase{"Close", [](auto& q) { q.mutable_close(); },
                       [](auto& r) { r.mutable_ack()->set_message("closed"); },
                       "wrong response type for close request"},
        AcceptanceCase{"RenameTerminal", [](auto& q) { q.mutable_rename_terminal(); },
                       [](auto& r) { r.mutable_ack(); },
                       "wrong response type for rename terminal request"},
        AcceptanceCase{"Attach", [](auto& q) { q.mutable_attach(); },
                       [](auto& r) { r.mutable_attach(); },
                       "wrong response type for attach request"},
        AcceptanceCase{"FileCapabilities", [](auto& q) { q.mutable_file_capabilities(); },
                       [](auto& r) { r.mutable_file_capabilities(); },
                       "wrong response type for file capabilities request"},
        AcceptanceCase{"FileList", [](auto& q) { q.mutable_file_list(); },
                       [](auto& r) { r.mutable_file_list(); },
                       "wrong response type for file list request"},
        AcceptanceCase{"FileStat", [](auto& q) { q.mutable_file_stat(); },
                       [](auto& r) { r.mutable_file_stat()->mutable_metadata(); },
                       "wrong response type for file stat request"},
        AcceptanceCase{"BeginUpload", [](auto& q) { q.mutable_begin_upload(); },
                       [](auto& r) { r.mutable_upload_status(); },
                       "wrong response type for upload request"},
        AcceptanceCase{"WriteChunk", [](auto& q) { q.mutable_write_file_chunk(); },
                       [](auto& r) { r.mutable_upload_status(); },
                       "wrong response type for upload request"},
        AcceptanceCase{"QueryUpload", [](auto& q) { q.mutable_query_upload(); },
                       [](auto& r) { r.mutable_upload_status(); },
                       "wrong response type for upload request"},
        AcceptanceCase{"CommitUpload", [](auto& q) { q.mutable_commit_upload(); },
                       [](auto& r) { r.mutable_upload_status(); },
                       "wrong response type for upload request"},
        AcceptanceCase{"AbortUpload", [](auto& q) { q.mutable_abort_upload(); },
                       [](auto& r) { r.mutable_upload_status(); },
                       "wrong response type for upload request"},
        AcceptanceCase{"BeginDownload", [](auto& q) { q.mutable_begin_download(); },
                       [](auto& r) { r.mutable_begin_download()->mutable_metadata(); },
                       "wrong response type for begin download request"},
        AcceptanceCase{"ReadChunk", [](auto& q) { q.mutable_read_file_chunk(); },
                       [](auto& r) { r.mutable_file_chunk(); },
                       "wrong response type for file chunk request"},
        AcceptanceCase{"MakeDirectory", [](auto& q) { q.mutable_make_directory(); },
                       [](auto& r) { r.mutable_ack(); }, "wrong response type for file operation"},
        AcceptanceCase{"RemoveFile", [](auto& q) { q.mutable_remove_file(); },
                       [](auto& r) { r.mutable_ack(); }, "wrong response type for file operation"},
        AcceptanceCase{"RenameFile", [](auto& q) { q.mutable_rename_file(); },
                       [](auto& r) { r.mutable_ack(); }, "wrong response type for file operation"},
        AcceptanceCase{"GitStatus", [](auto& q) { q.mutable_git_status(); },
                       [](auto& r) { r.mutable_git_status(); },
                       "wrong response type for Git status request"},
        AcceptanceCase{"WatchFiles", [](auto& q) { q.mutable_watch_files(); },
                       [](auto& r) { r.mutable_file_changes(); },
                       "wrong response type for file watch request"},
        AcceptanceCase{"OpenTcpForward", [](auto& q) { q.mutable_open_tcp_forward(); },
                       [](auto& r) { r.mutable_ack(); }, "Expected forwarding acknowledgment"}),
    [](const auto& info) { return std::string(info.param.name); });

// A row pairs a command with a result that must be refused, and the bare text of that refusal.
struct IncompletePayloadCase {
    const char* name;
    std::function<void(v1::Request&)> command;
    std::function<void(v1::Response&)> result;
    const char* text;
};

class IncompletePayload : public ::testing::TestWithParam<IncompletePayloadCase> {};

// Accepting a reply takes more than the right kind of result: a result that lacks its nested
// message is refused with the same text as one of the wrong kind. Code that reads the nested
// message after accept depends on this.
TEST_P(IncompletePayload, CountsAsTheWrongMember) {
    v1::Request request;
    request.set_request_id("r");
    GetParam().command(request);
    const v1::WireMessage reply = replyWith("r", GetParam().result);
    EXPECT_EQ(protocolErrorText([&] { (void)NerimResponseAcceptance::accept(request, reply); }),
              unexpected(GetParam().text));
}

// The first four rows select the right result but leave its nested message unset. The last row is
// different: its workspace result is complete, but deletion takes an ack, although creation and
// renaming take a workspace.
INSTANTIATE_TEST_SUITE_P(
    Conditions, IncompletePayload,
    ::testing::Values(
        IncompletePayloadCase{"SpawnWithoutTerminal", [](auto& q) { q.mutable_spawn(); },
                              [](auto& r) { r.mutable_spawn(); },
                              "wrong response type for spawn request"},
        IncompletePayloadCase{
            "WorkspaceWithoutRecord", [](auto& q) { q.mutable_create_workspace(); },
            [](auto& r) { r.mutable_workspace(); }, "wrong response type for workspace mutation"},
        IncompletePayloadCase{"StatWithoutMetadata", [](auto& q) { q.mutable_file_stat(); },
                              [](auto& r) { r.mutable_file_stat(); },
                              "wrong response type for file stat request"},
        IncompletePayloadCase{"DownloadWithoutMetadata",
                              [](auto& q) { q.mutable_begin_download(); },
                              [](auto& r) { r.mutable_begin_download(); },
                              "wrong response type for begin download request"},
        IncompletePayloadCase{"DeleteAnsweredWithWorkspace",
                              [](auto& q) { q.mutable_delete_workspace(); },
                              [](auto& r) { r.mutable_workspace()->mutable_workspace(); },
                              "wrong response type for workspace deletion"}),
    [](const auto& info) { return std::string(info.param.name); });

// Covers what surrounds the result: the payload must be a response, its ID must equal the
// request's, and a server error must arrive with its parts intact.
TEST(ResponseAcceptance, ChecksTheEnvelopeAndTheRequestID) {
    v1::Request request;
    request.set_request_id("a");
    request.mutable_list();
    v1::WireMessage notAResponse;
    notAResponse.mutable_terminal_event();
    EXPECT_EQ(
        protocolErrorText([&] { (void)NerimResponseAcceptance::accept(request, notAResponse); }),
        unexpected("expected Response"));
    // The result is the right one for a list request, so only the ID can fail. "A" against "a"
    // shows that the comparison respects case.
    EXPECT_EQ(protocolErrorText(
                  [&] { (void)NerimResponseAcceptance::accept(request, replyWith("A", list)); }),
              "response request ID mismatch: expected a, got A");
    // An envelope with no payload at all is refused in the same way as one that carries a
    // different payload.
    EXPECT_EQ(protocolErrorText(
                  [&] { (void)NerimResponseAcceptance::accept(request, v1::WireMessage()); }),
              unexpected("expected Response"));
    const v1::WireMessage serverError = replyWith("a", [](v1::Response& r) {
        r.mutable_error()->set_code("lease_conflict");
        r.mutable_error()->set_message("held elsewhere");
    });
    // Caught by hand because the kind, code and message are examined separately, which the text
    // from protocolErrorText would not allow. An exception of another type passes this handler and
    // makes GoogleTest fail the test.
    try {
        (void)NerimResponseAcceptance::accept(request, serverError);
        // Reached only if accept returns normally; without it the test would pass when no error
        // was thrown at all.
        FAIL() << "no error";
    } catch (const NerimProtocolError& error) {
        EXPECT_EQ(error.kind(), NerimProtocolError::Kind::server);
        EXPECT_EQ(error.code(), "lease_conflict");
        EXPECT_EQ(error.message(), "held elsewhere");
        EXPECT_STREQ(error.what(), "lease_conflict: held elsewhere");
    }
}

// One worker hello is given to both steps, as it is neither a ServerHello nor an AuthResult. Each
// step names the message it was waiting for.
TEST(Handshake, WantsServerHelloThenAuthResult) {
    v1::WireMessage worker;
    worker.mutable_worker_stream_hello();
    EXPECT_EQ(protocolErrorText([&] { (void)NerimHandshake::expectServerHello(worker); }),
              unexpected("expected ServerHello"));
    EXPECT_EQ(protocolErrorText([&] { (void)NerimHandshake::expectAuthResult(worker); }),
              unexpected("expected AuthResult"));
    v1::WireMessage hello;
    hello.mutable_server_hello()->set_server_instance("s");
    EXPECT_EQ(NerimHandshake::expectServerHello(hello).server_instance(), "s");
}

// The ok flag decides first. A refusal becomes an error made from the code and message; an
// acceptance returns the stream epoch, or 0 when stream channels were not negotiated.
TEST(Handshake, JudgesTheAuthResult) {
    v1::AuthResult refused;
    refused.set_message("key unknown");
    // The ok flag is left at its default, false, and no code is set, so "authentication failed"
    // takes the place of the code in the text.
    EXPECT_EQ(protocolErrorText([&] {
                  (void)NerimHandshake::acceptAuthResult(refused, NerimNegotiatedProtocol{});
              }),
              "authentication failed: key unknown");
    // With a code present, the code replaces the general wording: "denied: key unknown".
    refused.set_error_code("denied");
    EXPECT_EQ(protocolErrorText([&] {
                  (void)NerimHandshake::acceptAuthResult(refused, NerimNegotiatedProtocol{});
              }),
              "denied: key unknown");

    v1::AuthResult accepted;
    accepted.set_ok(true);
    // An error code on a successful result must not turn it into a refusal.
    accepted.set_error_code("ignored");
    EXPECT_EQ(NerimHandshake::acceptAuthResult(accepted, NerimNegotiatedProtocol{}), 0u);
    // The epoch is still unset and reads as 0, which counts as absent once stream channels are
    // negotiated. Setting it to 9 makes the same result acceptable.
    EXPECT_EQ(protocolErrorText(
                  [&] { (void)NerimHandshake::acceptAuthResult(accepted, withStreamChannels()); }),
              unexpected("AuthResult has no stream channel epoch"));
    accepted.set_stream_epoch(9);
    EXPECT_EQ(NerimHandshake::acceptAuthResult(accepted, withStreamChannels()), 9u);
    // Without stream channels the epoch stays 0, whatever the field holds.
    EXPECT_EQ(NerimHandshake::acceptAuthResult(accepted, NerimNegotiatedProtocol{}), 0u);
}

TEST(TerminalStream, AcceptsOnlyTerminalEvents) {
    v1::WireMessage response;
    response.mutable_response();
    EXPECT_EQ(protocolErrorText([&] { (void)expectTerminalEvent(response); }),
              unexpected("expected TerminalEvent"));
    v1::WireMessage event;
    event.mutable_terminal_event()->set_output("x");
    // The event is returned with its contents, so the caller needs no second look into the
    // envelope.
    EXPECT_EQ(expectTerminalEvent(event).output(), "x");
}

// The command decides both the channel kind and the handle: attach uses its terminal ID and an
// upload commit its transfer ID, while renaming a workspace goes to the control channel.
TEST(StreamHello, FollowsTheChannelTable) {
    v1::Request attach;
    attach.set_request_id("r");
    attach.mutable_attach()->set_terminal_id("t");
    // The epoch is passed in by the caller and copied into the hello; kind, handle and request ID
    // are taken from the request.
    v1::StreamHello hello = NerimStreamHello::make(attach, 7);
    EXPECT_EQ(hello.version(), 1u);
    EXPECT_EQ(hello.channel_kind(), v1::STREAM_CHANNEL_KIND_TERMINAL);
    EXPECT_EQ(hello.handle(), "t");
    EXPECT_EQ(hello.epoch(), 7u);
    EXPECT_EQ(hello.request_id(), "r");

    v1::Request upload;
    upload.set_request_id("r");
    upload.mutable_commit_upload()->set_transfer_id("x");
    EXPECT_EQ(NerimStreamHello::channelFor(upload).kind, v1::STREAM_CHANNEL_KIND_FILE);
    EXPECT_EQ(NerimStreamHello::channelFor(upload).handle, "x");
    v1::Request stat;
    // A stat names no transfer, so its handle is empty though it still goes to the file channel.
    // No request ID is set either: channelFor works without the identity checks that make applies.
    stat.mutable_file_stat();
    EXPECT_EQ(NerimStreamHello::channelFor(stat).kind, v1::STREAM_CHANNEL_KIND_FILE);
    EXPECT_EQ(NerimStreamHello::channelFor(stat).handle, "");
    v1::Request forward;
    forward.mutable_open_tcp_forward()->set_mapping_id("m");
    EXPECT_EQ(NerimStreamHello::channelFor(forward).kind, v1::STREAM_CHANNEL_KIND_FORWARD);
    v1::Request rename;
    rename.mutable_rename_workspace();
    EXPECT_EQ(NerimStreamHello::channelFor(rename).kind, v1::STREAM_CHANNEL_KIND_CONTROL);
}

// An identity is a request ID and a handle, each limited to 128 characters here. The steps change
// one request in turn, so each value is restored before the next one is spoiled.
TEST(StreamHello, RefusesMissingEpochAndBadIdentity) {
    v1::Request request;
    request.set_request_id("r");
    request.mutable_attach();
    // The terminal ID is also empty at this point, yet the epoch is reported, so the epoch is
    // checked before the identity. With epoch 1 the next call reaches the identity check.
    EXPECT_EQ(protocolErrorText([&] { (void)NerimStreamHello::make(request, 0); }),
              unexpected("stream channel epoch is missing"));
    EXPECT_EQ(protocolErrorText([&] { (void)NerimStreamHello::make(request, 1); }),
              unexpected("invalid stream channel identity"));
    // Both parts are at 128, the longest accepted length; below, each is raised to 129 alone, so
    // neither refusal can be due to the other part.
    request.mutable_attach()->set_terminal_id(std::string(128, 't'));
    request.set_request_id(std::string(128, 'r'));
    EXPECT_NO_THROW((void)NerimStreamHello::make(request, 1));
    request.set_request_id(std::string(129, 'r'));
    EXPECT_EQ(protocolErrorText([&] { (void)NerimStreamHello::make(request, 1); }),
              unexpected("invalid stream channel identity"));
    request.set_request_id("r");
    request.mutable_attach()->set_terminal_id(std::string(129, 't'));
    EXPECT_EQ(protocolErrorText([&] { (void)NerimStreamHello::make(request, 1); }),
              unexpected("invalid stream channel identity"));
    // An empty request ID is refused even though the terminal ID is now short and valid.
    request.clear_request_id();
    request.mutable_attach()->set_terminal_id("t");
    EXPECT_EQ(protocolErrorText([&] { (void)NerimStreamHello::make(request, 1); }),
              unexpected("invalid stream channel identity"));
    v1::Request forward;
    forward.set_request_id("r");
    // The request ID and epoch are valid, which leaves the empty mapping ID as the cause of the
    // refusal.
    forward.mutable_open_tcp_forward();
    EXPECT_EQ(protocolErrorText([&] { (void)NerimStreamHello::make(forward, 1); }),
              unexpected("invalid stream channel identity"));
}

TEST(ProtocolError, TextsOfEveryCase) {
    // The largest unsigned 32-bit value shows that the size is printed unsigned; as a signed
    // 32-bit number it would appear as -1.
    EXPECT_STREQ(NerimProtocolError::frameTooLarge(4294967295).what(),
                 "Nerim frame is too large: 4294967295 bytes");
    // The server's version is the first argument and the client's the second. They differ so that
    // swapped arguments would show in the text.
    EXPECT_STREQ(NerimProtocolError::incompatibleVersion(3, 2).what(),
                 "server protocol version 3 is incompatible with client version 2");
    EXPECT_STREQ(NerimProtocolError::truncatedFrameHeader().what(), "truncated Nerim frame header");
    EXPECT_STREQ(NerimProtocolError::missingServerCertificate().what(),
                 "server did not present a TLS certificate");
}

} // namespace
} // namespace nerim
