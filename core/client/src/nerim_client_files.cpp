// Remote file requests: listing, stat, uploads, downloads, file operations, Git, watches.
#include <asio/this_coro.hpp>

#include <core/client/nerim_client.h>
#include <core/platform/cancellation.h>
#include <core/platform/task.h>
#include <protocol/file_payload.h>
#include <protocol/nerim_protocol_error.h>

namespace nerim {

using Self = std::shared_ptr<NerimClient>;

// Shared tail of the upload calls: for begin, chunk, query, commit and abort alike, the accepted
// response is read as an upload_status, so the caller gets the transfer's state back from each of
// them.
asio::awaitable<NerimUploadStatus> NerimClient::sendUploadRequestIsolated(v1::Request command) {
    auto response = co_await acceptedIsolated(std::move(command));
    co_return NerimUploadStatus::from(response.upload_status());
}

asio::awaitable<void> NerimClient::sendFileOperationIsolated(v1::Request command) {
    co_await acceptedIsolated(std::move(command));
}

asio::awaitable<NerimFileCapabilities> NerimClient::fileCapabilities() {
    return onStrand([](Self self) -> asio::awaitable<NerimFileCapabilities> {
        v1::Request command;
        // Calling the mutable accessor selects this member of the request even though there are no
        // fields to set; without it the command would be unset.
        command.mutable_file_capabilities();
        auto response = co_await self->acceptedIsolated(std::move(command));
        co_return NerimFileCapabilities::from(response.file_capabilities());
    });
}

asio::awaitable<NerimClient::FileListPage>
NerimClient::listFiles(std::string path, std::string cursor, std::uint32_t limit) {
    v1::Request command;
    command.mutable_file_list()->set_path(std::move(path));
    command.mutable_file_list()->set_cursor(std::move(cursor));
    command.mutable_file_list()->set_limit(limit);
    return onStrand([command = std::move(command)](Self self) mutable {
        // The inner lambda captures nothing and takes the client and request as parameters,
        // because a coroutine's frame holds its parameters but not the captures of the closure.
        // The request thus stays valid while the response is awaited, even once the outer closure
        // is gone. Keep this shape when adding a request.
        return [](Self client, v1::Request request) -> asio::awaitable<FileListPage> {
            auto response = co_await client->acceptedIsolated(std::move(request));
            FileListPage page;
            for (const auto& entry : response.file_list().entries()) {
                page.entries.push_back(NerimRemoteFile::from(entry));
            }
            // Handed back unchanged for the caller to pass as cursor; this method fetches one page
            // and does not loop over the rest.
            page.nextCursor = response.file_list().next_cursor();
            co_return page;
        }(std::move(self), std::move(command));
    });
}

asio::awaitable<NerimRemoteFile> NerimClient::statFile(std::string path, bool followSymlinks) {
    v1::Request command;
    command.mutable_file_stat()->set_path(std::move(path));
    command.mutable_file_stat()->set_follow_symlinks(followSymlinks);
    return onStrand([command = std::move(command)](Self self) mutable {
        return [](Self client, v1::Request request) -> asio::awaitable<NerimRemoteFile> {
            auto response = co_await client->acceptedIsolated(std::move(request));
            co_return NerimRemoteFile::from(response.file_stat().metadata());
        }(std::move(self), std::move(command));
    });
}

// The transfer ID is chosen by the caller, and the same ID has to be given to the chunk, query,
// commit and abort calls, which carry no path.
asio::awaitable<NerimUploadStatus> NerimClient::beginUpload(std::string transferID,
                                                            std::string path, std::uint64_t size,
                                                            std::string sha256, bool overwrite,
                                                            std::uint32_t mode) {
    v1::Request command;
    auto& begin = *command.mutable_begin_upload();
    begin.set_transfer_id(std::move(transferID));
    begin.set_path(std::move(path));
    begin.set_size(size);
    begin.set_sha256(std::move(sha256));
    begin.set_overwrite(overwrite);
    begin.set_mode(mode);
    return onStrand([command = std::move(command)](Self self) mutable {
        // No inner lambda is needed here: sendUploadRequestIsolated takes the request by value, so
        // its own coroutine frame holds it.
        return self->sendUploadRequestIsolated(std::move(command));
    });
}

asio::awaitable<NerimUploadStatus> NerimClient::writeFileChunk(std::string transferID,
                                                               std::uint64_t offset,
                                                               std::string chunk,
                                                               std::string sha256) {
    // Unlike beginUpload, this request is built on the strand, because it reads
    // negotiatedProtocol_, which belongs to the actor. The chunk is moved into the closure and
    // moved again into the payload helper, to avoid copying a large buffer.
    return onStrand([transferID = std::move(transferID), offset, chunk = std::move(chunk),
                     sha256 = std::move(sha256)](Self self) mutable {
        v1::Request command;
        // Compression is tried only once "payload.zstd" is known to be negotiated.
        const NerimNegotiatedProtocol negotiated =
            self->negotiatedProtocol_.value_or(NerimNegotiatedProtocol{});
        *command.mutable_write_file_chunk() = NerimFilePayload::makeWriteRequest(
            transferID, offset, std::move(chunk), sha256, negotiated);
        return self->sendUploadRequestIsolated(std::move(command));
    });
}

namespace {

// Query, commit and abort differ only in which request member carries the transfer ID. Values
// other than the two named cases fall to default and build an abort, so a further command needs
// its own case before it is passed in.
v1::Request transferCommand(v1::Request::CommandCase which, std::string transferID) {
    v1::Request command;
    switch (which) {
    case v1::Request::kQueryUpload:
        command.mutable_query_upload()->set_transfer_id(std::move(transferID));
        break;
    case v1::Request::kCommitUpload:
        command.mutable_commit_upload()->set_transfer_id(std::move(transferID));
        break;
    default:
        command.mutable_abort_upload()->set_transfer_id(std::move(transferID));
        break;
    }
    return command;
}

} // namespace

asio::awaitable<NerimUploadStatus> NerimClient::queryUpload(std::string transferID) {
    return onStrand(
        [command = transferCommand(v1::Request::kQueryUpload, std::move(transferID))](
            Self self) mutable { return self->sendUploadRequestIsolated(std::move(command)); });
}

asio::awaitable<NerimUploadStatus> NerimClient::commitUpload(std::string transferID) {
    return onStrand(
        [command = transferCommand(v1::Request::kCommitUpload, std::move(transferID))](
            Self self) mutable { return self->sendUploadRequestIsolated(std::move(command)); });
}

asio::awaitable<NerimUploadStatus> NerimClient::abortUpload(std::string transferID) {
    return onStrand(
        [command = transferCommand(v1::Request::kAbortUpload, std::move(transferID))](
            Self self) mutable { return self->sendUploadRequestIsolated(std::move(command)); });
}

asio::awaitable<NerimDownloadDescriptor> NerimClient::beginDownload(std::string path,
                                                                    bool wantSHA256) {
    v1::Request command;
    command.mutable_begin_download()->set_path(std::move(path));
    command.mutable_begin_download()->set_want_sha256(wantSHA256);
    return onStrand([command = std::move(command)](Self self) mutable {
        return [](Self client, v1::Request request) -> asio::awaitable<NerimDownloadDescriptor> {
            auto response = co_await client->acceptedIsolated(std::move(request));
            co_return NerimDownloadDescriptor::from(response.begin_download());
        }(std::move(self), std::move(command));
    });
}

// Each call names path, snapshot, offset and length in full, so no read position is kept in the
// client and the caller advances the offset itself. For example, after 65536 bytes from offset 0,
// the next call passes offset 65536.
asio::awaitable<NerimFileChunk> NerimClient::readFileChunk(std::string path, std::string snapshot,
                                                           std::uint64_t offset,
                                                           std::uint32_t length) {
    v1::Request command;
    auto& read = *command.mutable_read_file_chunk();
    read.set_path(std::move(path));
    read.set_snapshot(std::move(snapshot));
    read.set_offset(offset);
    read.set_length(length);
    return onStrand([command = std::move(command)](Self self) mutable {
        return [](Self client, v1::Request request) -> asio::awaitable<NerimFileChunk> {
            auto response = co_await client->acceptedIsolated(std::move(request));
            auto& chunk = *response.mutable_file_chunk();
            // Offset, eof and digest are copied out first, because decodeChunk receives the chunk
            // as an rvalue and may leave it emptied. Reading them afterwards could return wrong
            // values.
            const std::uint64_t offset = chunk.offset();
            const bool eof = chunk.eof();
            std::string sha256 = chunk.sha256();
            std::string data = NerimFilePayload::decodeChunk(std::move(chunk));
            co_return NerimFileChunk{offset, std::move(data), std::move(sha256), eof};
        }(std::move(self), std::move(command));
    });
}

asio::awaitable<void> NerimClient::makeDirectory(std::string path) {
    v1::Request command;
    command.mutable_make_directory()->set_path(std::move(path));
    // A failure from acceptedIsolated reaches the caller as an exception, since there is no result
    // value to carry it; removeFile and renameFile work the same way.
    return onStrand([command = std::move(command)](Self self) mutable {
        return self->sendFileOperationIsolated(std::move(command));
    });
}

asio::awaitable<void> NerimClient::removeFile(std::string path) {
    v1::Request command;
    command.mutable_remove_file()->set_path(std::move(path));
    return onStrand([command = std::move(command)](Self self) mutable {
        return self->sendFileOperationIsolated(std::move(command));
    });
}

asio::awaitable<void> NerimClient::renameFile(std::string source, std::string destination,
                                              bool overwrite) {
    v1::Request command;
    command.mutable_rename_file()->set_source(std::move(source));
    command.mutable_rename_file()->set_destination(std::move(destination));
    command.mutable_rename_file()->set_overwrite(overwrite);
    return onStrand([command = std::move(command)](Self self) mutable {
        return self->sendFileOperationIsolated(std::move(command));
    });
}

asio::awaitable<NerimGitRepositoryStatus> NerimClient::gitStatus(std::string path) {
    v1::Request command;
    command.mutable_git_status()->set_path(std::move(path));
    return onStrand([command = std::move(command)](Self self) mutable {
        return [](Self client, v1::Request request) -> asio::awaitable<NerimGitRepositoryStatus> {
            auto response = co_await client->acceptedIsolated(std::move(request));
            co_return NerimGitRepositoryStatus::from(response.git_status());
        }(std::move(self), std::move(command));
    });
}

namespace {

// Turns the watch's responses into batches until the responses end or fail.
asio::awaitable<void> pumpFileChanges(NerimClient::ResponseSequence responses,
                                      NerimClient::FileChangeSequence::Producer batches) {
    // Built once before the loop and passed with each yield, so the sequence has an error to end
    // with if the reader falls behind and the buffer is full.
    const auto overrun = std::make_exception_ptr(
        NerimProtocolError::unexpectedMessage("file watch overran its buffer"));
    for (;;) {
        std::optional<v1::Response> response;
        std::exception_ptr failure;
        try {
            response = co_await responses.next();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // Cancellation is how a watch is stopped from the reader's side, so the sequence then
            // ends without an error; another failure is passed on to the reader.
            batches.finish(isCancellation(failure) ? nullptr : failure);
            co_return;
        }
        if (!response) {
            batches.finish();
            co_return;
        }
        switch (response->result_case()) {
        case v1::Response::kFileChanges:
            // A false return means the sequence takes no more batches, so the pump leaves without
            // calling finish().
            if (!batches.yield(NerimRemoteFileChanges::from(response->file_changes()), overrun)) {
                co_return;
            }
            break;
        // An error may arrive after any number of batches; it ends the sequence with the server's
        // code and message.
        case v1::Response::kError:
            batches.finish(std::make_exception_ptr(
                NerimProtocolError::server(response->error().code(), response->error().message())));
            co_return;
        // A watch accepts file changes or an error and nothing else; another type ends the
        // sequence instead of being skipped.
        default:
            batches.finish(std::make_exception_ptr(NerimProtocolError::unexpectedMessage(
                "wrong response type for file watch request")));
            co_return;
        }
    }
}

} // namespace

asio::awaitable<NerimClient::FileChangeSequence>
NerimClient::watchFiles(std::vector<std::string> paths, bool recursive) {
    v1::Request command;
    for (auto& path : paths) {
        command.mutable_watch_files()->add_paths(std::move(path));
    }
    command.mutable_watch_files()->set_recursive(recursive);
    // Awaited before the sequence and the pump exist, so a failure to open the watch is thrown
    // from this call and not delivered through the batches.
    auto responses = co_await streamingRequest(std::move(command));
    // Named variables, not a structured binding: lambdas below capture them.
    auto made = FileChangeSequence::make(watchBatchBound);
    auto batches = std::move(made.first);
    auto producer = std::move(made.second);
    // The pump runs on this coroutine's executor and does not hop to the client's strand; it
    // touches only the two sequences it is given.
    auto executor = co_await asio::this_coro::executor;
    // A plain closure that passes copies as arguments: pumpFileChanges keeps them in its own frame
    // and needs nothing from this function once it returns.
    auto body = [responses, producer]() { return pumpFileChanges(responses, producer); };
    auto pump = Task<void>::spawn(executor, std::move(body));
    // Ties the pump's life to the reader's: when the sequence terminates, this cancels the pump,
    // which would otherwise keep waiting on responses.next(). It is set after the spawn because it
    // needs the task handle.
    auto stop = [pump] { pump.cancel(); };
    producer.setOnTermination(std::move(stop));
    co_return std::move(batches);
}

} // namespace nerim
