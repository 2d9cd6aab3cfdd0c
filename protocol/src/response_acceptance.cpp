/*
 * Decides whether a wire message is a valid answer to a given request. The checks go from general
 * to specific: the request has a command, the message is a response, the IDs match, it is not a
 * server error, and the result is the kind that command calls for. A table maps each command to
 * its result and to the text used when the result is wrong. Failures are thrown as protocol
 * errors.
 */
#include <cassert>

#include <nerim/v1/envelope.pb.h>

#include <protocol/nerim_protocol_error.h>
#include <protocol/request_envelope.h>
#include <protocol/response_acceptance.h>

namespace nerim::NerimResponseAcceptance {

namespace {

using C = v1::Request;
using R = v1::Response;

// Payload conditions beyond the member: a result that lacks them counts as the wrong member.
bool payloadComplete(const v1::Response& response) {
    // An unset protobuf submessage reads as a default instance, so without these has_ checks a
    // missing terminal or metadata would look like one with empty fields.
    switch (response.result_case()) {
    case R::kSpawn:
        return response.spawn().has_terminal();
    case R::kWorkspace:
        return response.workspace().has_workspace();
    case R::kFileStat:
        return response.file_stat().has_metadata();
    case R::kBeginDownload:
        return response.begin_download().has_metadata();
    default:
        return true;
    }
}

} // namespace

Expectation expectationFor(v1::Request::CommandCase command) {
    // There is no default label, so compilers that warn about unhandled enumerators point here
    // when a command is added. A command without a case would end at the assert below.
    switch (command) {
    case C::kList:
        return {R::kList, "wrong response type for list request"};
    case C::kListWorkspaces:
        return {R::kWorkspaceList, "wrong response type for workspace list"};
    case C::kCreateWorkspace:
    case C::kRenameWorkspace:
        return {R::kWorkspace, "wrong response type for workspace mutation"};
    case C::kDeleteWorkspace:
        return {R::kAck, "wrong response type for workspace deletion"};
    case C::kListTerminals:
        return {R::kTerminalList, "wrong response type for terminal list"};
    case C::kListAttachments:
        return {R::kAttachmentList, "wrong response type for attachment list"};
    case C::kSpawn:
        return {R::kSpawn, "wrong response type for spawn request"};
    case C::kClose:
        return {R::kAck, "wrong response type for close request"};
    case C::kRenameTerminal:
        return {R::kAck, "wrong response type for rename terminal request"};
    case C::kAttach:
        return {R::kAttach, "wrong response type for attach request"};
    case C::kFileCapabilities:
        return {R::kFileCapabilities, "wrong response type for file capabilities request"};
    case C::kFileList:
        return {R::kFileList, "wrong response type for file list request"};
    case C::kFileStat:
        return {R::kFileStat, "wrong response type for file stat request"};
    // Every step of an upload is answered with the upload's status, so the five commands share one
    // entry.
    case C::kBeginUpload:
    case C::kWriteFileChunk:
    case C::kQueryUpload:
    case C::kCommitUpload:
    case C::kAbortUpload:
        return {R::kUploadStatus, "wrong response type for upload request"};
    case C::kBeginDownload:
        return {R::kBeginDownload, "wrong response type for begin download request"};
    case C::kReadFileChunk:
        return {R::kFileChunk, "wrong response type for file chunk request"};
    case C::kMakeDirectory:
    case C::kRemoveFile:
    case C::kRenameFile:
        return {R::kAck, "wrong response type for file operation"};
    case C::kGitStatus:
        return {R::kGitStatus, "wrong response type for Git status request"};
    case C::kWatchFiles:
        return {R::kFileChanges, "wrong response type for file watch request"};
    case C::kOpenTcpForward:
        return {R::kAck, "Expected forwarding acknowledgment"};
    case C::COMMAND_NOT_SET:
        break;
    }
    // accept refuses a request without a command before it asks for an expectation, so only a
    // direct call gets here that way. Where asserts are disabled, the caller receives a
    // value-initialized Expectation.
    assert(false && "a request without a command has no expected result");
    return {};
}

// The result refers into reply, so reply must outlive it and stay unchanged while it is used.
const v1::Response& accept(const v1::Request& request, const v1::WireMessage& reply) {
    NerimRequestEnvelope::checkSendable(request);
    if (reply.body_case() != v1::WireMessage::kResponse) {
        throw NerimProtocolError::unexpectedMessage("expected Response");
    }
    const v1::Response& response = reply.response();
    // Comparing IDs before looking at the result keeps an error meant for another request from
    // being reported as this one's failure.
    if (response.request_id() != request.request_id()) {
        throw NerimProtocolError::requestIDMismatch(request.request_id(), response.request_id());
    }
    // An error is a legal answer to any command and isn't in the table, so it has to be handled
    // first; otherwise the server's code and message would be lost behind a "wrong response type"
    // text.
    if (response.result_case() == R::kError) {
        throw NerimProtocolError::server(response.error().code(), response.error().message());
    }
    const Expectation expected = expectationFor(request.command_case());
    // A spawn result without a terminal has the right member but fails payloadComplete, and so
    // gets the same text as a wrong member.
    if (response.result_case() != expected.result || !payloadComplete(response)) {
        throw NerimProtocolError::unexpectedMessage(std::string(expected.wrongResultText));
    }
    return response;
}

} // namespace nerim::NerimResponseAcceptance
