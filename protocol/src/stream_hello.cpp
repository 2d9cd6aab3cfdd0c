/*
 * Builds the hello that names the channel a request's stream belongs to. channelFor() maps the
 * request's command to a channel kind and, for some commands, a handle taken from the command
 * itself; make() checks that result together with the epoch and request ID and copies them into
 * the message. Unusable input throws, so no partly filled hello is returned.
 */
#include <protocol/nerim_protocol_error.h>
#include <protocol/stream_hello.h>

namespace nerim::NerimStreamHello {

Channel channelFor(const v1::Request& request) {
    using R = v1::Request;
    switch (request.command_case()) {
    case R::kAttach:
        return {v1::STREAM_CHANNEL_KIND_TERMINAL, request.attach().terminal_id()};
    case R::kBeginUpload:
        return {v1::STREAM_CHANNEL_KIND_FILE, request.begin_upload().transfer_id()};
    case R::kWriteFileChunk:
        return {v1::STREAM_CHANNEL_KIND_FILE, request.write_file_chunk().transfer_id()};
    case R::kQueryUpload:
        return {v1::STREAM_CHANNEL_KIND_FILE, request.query_upload().transfer_id()};
    case R::kCommitUpload:
        return {v1::STREAM_CHANNEL_KIND_FILE, request.commit_upload().transfer_id()};
    case R::kAbortUpload:
        return {v1::STREAM_CHANNEL_KIND_FILE, request.abort_upload().transfer_id()};
    // These file commands yield an empty handle where the upload commands above yield their
    // transfer ID.
    case R::kFileCapabilities:
    case R::kFileStat:
    case R::kFileList:
    case R::kBeginDownload:
    case R::kReadFileChunk:
    case R::kMakeDirectory:
    case R::kRemoveFile:
    case R::kRenameFile:
    case R::kGitStatus:
    case R::kWatchFiles:
        return {v1::STREAM_CHANNEL_KIND_FILE, {}};
    case R::kOpenTcpForward:
        return {v1::STREAM_CHANNEL_KIND_FORWARD, request.open_tcp_forward().mapping_id()};
    case R::kList:
    case R::kSpawn:
    case R::kClose:
    case R::kRenameTerminal:
    case R::kListWorkspaces:
    case R::kCreateWorkspace:
    case R::kRenameWorkspace:
    case R::kDeleteWorkspace:
    case R::kListTerminals:
    case R::kListAttachments:
    // A request with no command set also ends up on the control channel instead of being refused
    // here.
    case R::COMMAND_NOT_SET:
        break;
    }
    return {v1::STREAM_CHANNEL_KIND_CONTROL, {}};
}

v1::StreamHello make(const v1::Request& request, std::uint64_t epoch) {
    if (epoch == 0) {
        throw NerimProtocolError::unexpectedMessage("stream channel epoch is missing");
    }
    Channel channel = channelFor(request);
    const std::string& requestID = request.request_id();
    // An attach request with an empty terminal ID is therefore refused, while a file listing
    // passes without a handle.
    const bool needsHandle = channel.kind == v1::STREAM_CHANNEL_KIND_TERMINAL ||
                             channel.kind == v1::STREAM_CHANNEL_KIND_FORWARD;
    if (requestID.empty() || requestID.size() > maximumIdentityBytes ||
        channel.handle.size() > maximumIdentityBytes || (needsHandle && channel.handle.empty())) {
        throw NerimProtocolError::unexpectedMessage("invalid stream channel identity");
    }
    v1::StreamHello hello;
    hello.set_version(version);
    hello.set_channel_kind(channel.kind);
    // The channel is not used again after this point, so its handle can be moved out.
    hello.set_handle(std::move(channel.handle));
    hello.set_epoch(epoch);
    hello.set_request_id(requestID);
    return hello;
}

} // namespace nerim::NerimStreamHello
