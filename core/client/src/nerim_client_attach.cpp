// The client's half of attaching a terminal: the request, the strict check of the grant, the
// recovery record. The streaming layer's attacher makes the attachment from the grant.
// GCC 12 reports Asio's own frame allocation of this long coroutine as a mismatched
// new/delete pair (a known false positive of its inlining of the awaitable frame's operators).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <core/client/nerim_client.h>
#include <core/platform/cancellation.h>
#include <protocol/canonical_uuid.h>
#include <protocol/nerim_protocol_error.h>
#include <protocol/protocol_capability.h>
#include <protocol/request_envelope.h>
#include <protocol/session_record_checks.h>

#include "stream_closer.h"

namespace nerim {

namespace cap = NerimProtocolCapability;
using Self = std::shared_ptr<NerimClient>;

using client_detail::StreamCloser;

// The plain read-only attach that a refused input resume falls back to. It passes resumeInput as
// false, so a lease conflict on this second attempt is thrown and cannot start another fallback.
asio::awaitable<NerimTerminalAttachGrant>
NerimClient::readOnlyFallback(Self self, std::string terminalID, std::string workspaceID) {
    return self->requestAttachIsolated(std::move(terminalID), std::move(workspaceID), true, false,
                                       {}, false);
}

// Runs requestAttachIsolated on the strand, since that reads and writes client members such as
// recoveryInstanceID_ and disconnected_.
asio::awaitable<NerimTerminalAttachGrant>
NerimClient::requestAttach(std::string terminalID, std::string workspaceID, bool readOnly,
                           bool takeover, std::string resumeToken, bool resumeInput) {
    return onStrand([terminalID = std::move(terminalID), workspaceID = std::move(workspaceID),
                     readOnly, takeover, resumeToken = std::move(resumeToken),
                     resumeInput](Self self) mutable {
        return self->requestAttachIsolated(std::move(terminalID), std::move(workspaceID), readOnly,
                                           takeover, std::move(resumeToken), resumeInput);
    });
}

// Builds a grant in a fixed order: recovery record, request, reply, checks, conversion. Nothing is
// sent until the recovery store has answered, and the credential of a writable grant is not stored
// here but later by storeAttachCredentialIsolated.
asio::awaitable<NerimTerminalAttachGrant>
NerimClient::requestAttachIsolated(std::string terminalID, std::string workspaceID, bool readOnly,
                                   bool takeover, std::string resumeToken, bool resumeInput) {
    if (disconnected_ || co_await isTaskCancelled()) {
        throw CancellationError();
    }
    v1::Request request;
    request.set_request_id(NerimRequestEnvelope::makeRequestID());

    if (recoveryStore_ && recoveryInstanceID_.empty()) {
        readInstanceIDIsolated();
        // Without an instance ID a plain writable attach fails here, while a read-only attach or
        // an input resume goes on without input recovery.
        if (recoveryInstanceID_.empty() && !readOnly && !resumeInput) {
            throw NerimInputRecoveryError();
        }
    }
    // An empty instance ID turns input resume off even when the server supports it: no record is
    // touched and the request carries an empty client instance ID.
    const bool inputResume = supportsIsolated(cap::inputResume, 1) && !recoveryInstanceID_.empty();
    const std::string key =
        NerimInputRecoveryStore::recordKey({recoveryScope_, workspaceID, terminalID});

    std::optional<NerimInputRecoveryStore::Operation> operation;
    if (inputResume && (resumeInput || !readOnly)) {
        if (recoveryStore_) {
            try {
                operation = recoveryStore_->touchRecord(key, !resumeInput,
                                                        std::chrono::system_clock::now());
                inputRecoveryStorageUnavailable_ = false;
            } catch (...) {
                // A failing store stops a plain writable attach before anything is sent. An input
                // resume goes on with `operation` empty, which makes it a read-only attach below.
                inputRecoveryStorageUnavailable_ = true;
                if (!resumeInput) {
                    throw NerimInputRecoveryError();
                }
            }
        } else {
            inputRecoveryStorageUnavailable_ = false;
        }
    }

    bool sendReadOnly = readOnly;
    std::string sendToken = resumeToken;
    // For an input resume the record decides, and the caller's readOnly and resumeToken are
    // ignored. With a stored token the request is writable and carries it; with no record or no
    // token, sendReadOnly becomes true and the token empty, even if the caller passed readOnly as
    // false.
    if (resumeInput) {
        const bool resuming = operation && operation->token;
        sendReadOnly = !resuming;
        sendToken = resuming ? *operation->token : std::string();
    }

    const bool sessionObjects = versionOfIsolated(cap::sessionObjects) != 0;
    // The canonical form is demanded only when session objects were negotiated; otherwise the
    // workspace ID is not sent at all.
    if (sessionObjects) {
        NerimCanonicalUUID::require(terminalID, "terminal ID");
        NerimCanonicalUUID::require(workspaceID, "workspace ID");
    }
    auto& attach = *request.mutable_attach();
    attach.set_terminal_id(terminalID);
    attach.set_read_only(sendReadOnly);
    attach.set_takeover(takeover);
    attach.set_resume_token(sendToken);
    attach.set_workspace_id(sessionObjects ? workspaceID : std::string());
    attach.set_client_instance_id(inputResume ? recoveryInstanceID_ : std::string());
    // Copied before the request is moved away, because the reply is matched against this ID.
    const std::string requestID = request.request_id();

    // The send side stays open because the same stream goes into the grant and later carries the
    // terminal's commands.
    auto stream = co_await openRequestStreamIsolated(std::move(request), FrameEnd::keepOpen);
    StreamCloser closer{stream};
    // Other work on the client can run during each wait, so a disconnect or cancellation is looked
    // for again after opening the stream and once more after the reply.
    if (disconnected_ || co_await isTaskCancelled()) {
        throw CancellationError();
    }
    v1::Response response = co_await receiveResponseIsolated(stream, requestID);
    if (disconnected_ || co_await isTaskCancelled()) {
        throw CancellationError();
    }

    if (response.result_case() == v1::Response::kError) {
        if (resumeInput && response.error().code() == "lease_conflict") {
            // The refused token is dropped from the store before the fallback, so that a later
            // resume does not offer it again. If that fails, the attach ends with an error and no
            // fallback is tried.
            if (!sendToken.empty() && operation && recoveryStore_) {
                try {
                    recoveryStore_->invalidateToken(*operation, sendToken);
                } catch (...) {
                    inputRecoveryStorageUnavailable_ = true;
                    throw NerimInputRecoveryError();
                }
            }
            // The first stream stays open until the read-only attach has ended.
            auto self = shared_from_this();
            auto fallback = co_await readOnlyFallback(std::move(self), terminalID, workspaceID);
            co_return fallback;
        }
        throw NerimProtocolError::server(response.error().code(), response.error().message());
    }
    // An unset protobuf submessage reads as a default one, so a missing terminal has to be caught
    // here or it would pass for an empty record.
    if (response.result_case() != v1::Response::kAttach || !response.attach().has_terminal()) {
        throw NerimProtocolError::unexpectedMessage("wrong response type for attach request");
    }
    const v1::AttachResponse& reply = response.attach();
    const NerimNegotiatedProtocol negotiated =
        negotiatedProtocol_.value_or(NerimNegotiatedProtocol{});
    // Must come before the conversions below: NerimSessionSummaries::terminal tests nothing
    // itself.
    NerimSessionRecordChecks::checkAttachResponse(
        reply, {negotiated, workspaceID, terminalID, inputResume});
    std::optional<NerimAttachmentSummary> attachment;
    if (sessionObjects) {
        attachment = NerimSessionSummaries::attachment(reply.attachment(), workspaceID, terminalID);
    }

    NerimTerminalAttachGrant grant;
    NerimTerminalAttachmentParameters& parameters = grant.parameters;
    parameters.terminal = NerimSessionSummaries::terminal(reply.terminal());
    parameters.history = reply.history();
    if (reply.has_snapshot()) {
        parameters.snapshot = NerimTerminalSnapshot::of(reply.snapshot());
    }
    // Taken from the reply, not from sendReadOnly: what the server granted counts, also for
    // storesCredential below.
    parameters.readOnly = reply.read_only();
    parameters.resumeToken = reply.resume_token();
    parameters.semanticStateVersion = versionOfIsolated(cap::semanticState);
    parameters.historyPagingVersion = versionOfIsolated(cap::historyPaging);
    parameters.stateAckVersion = versionOfIsolated(cap::stateAck);
    parameters.semanticDiffVersion = versionOfIsolated(cap::semanticDiff);
    parameters.clipboardWriteVersion = versionOfIsolated(cap::clipboardWrite);
    parameters.sessionObjectsVersion = versionOfIsolated(cap::sessionObjects);
    parameters.inputLeaseVersion = versionOfIsolated(cap::inputLease);
    parameters.datagramStateVersion = versionOfIsolated(cap::datagramState);
    parameters.attachmentID = attachment ? attachment->id : std::string();
    parameters.stream = stream;
    parameters.inputResumeVersion = inputResume ? 2 : 0;
    if (inputResume && operation && recoveryStore_) {
        // The closure holds its own store pointer, operation and token, so it works without the
        // client and touches none of its members.
        parameters.invalidateRecovery = [store = recoveryStore_, held = *operation,
                                         token = reply.resume_token()] {
            try {
                store->invalidateToken(held, token);
            } catch (...) {
                throw NerimInputRecoveryError();
            }
        };
    }
    parameters.leaseID = reply.lease_id();
    parameters.leaseTTLMilliseconds = reply.lease_ttl_ms();
    grant.recoveryOperation = operation;
    // A read-only grant leaves nothing to store, even when a writable attach was requested.
    grant.storesCredential = inputResume && !reply.read_only() && recoveryStore_;
    grant.recoveryGeneration = reply.recovery_generation();
    closer.stream.reset(); // the grant owns the stream from here on
    co_return grant;
}

// Second half of a writable attach with input resume; does nothing for other grants. It must run
// on the strand, as it may set inputRecoveryStorageUnavailable_.
void NerimClient::storeAttachCredentialIsolated(const NerimTerminalAttachGrant& grant) {
    if (!grant.storesCredential || !recoveryStore_) {
        return;
    }
    // A stale credential or a grant nobody asked to record is reported as an error, never as
    // cancellation, which callers drop without a word.
    if (!grant.recoveryOperation) {
        // Reached when a request with readOnly true and resumeInput false, which touches no
        // record, still comes back writable.
        throw NerimProtocolError::unexpectedMessage("read-only attach was granted the input");
    }
    bool stored = false;
    try {
        // Two failures are kept apart: an exception means the store did not work and marks it
        // unavailable, while false means it refused the credential and leaves that flag alone.
        stored = recoveryStore_->storeCredential(
            grant.parameters.resumeToken, grant.recoveryGeneration, *grant.recoveryOperation);
    } catch (...) {
        inputRecoveryStorageUnavailable_ = true;
        throw NerimInputRecoveryError();
    }
    if (!stored) {
        throw NerimProtocolError::unexpectedMessage("input recovery credential is stale");
    }
}

asio::awaitable<void> NerimClient::storeAttachCredential(NerimTerminalAttachGrant grant) {
    return onStrand([grant = std::move(grant)](Self self) -> asio::awaitable<void> {
        self->storeAttachCredentialIsolated(grant);
        co_return;
    });
}

// The answer is the state at the moment the strand ran the read; the client may disconnect before
// the caller looks at it.
asio::awaitable<bool> NerimClient::isDisconnected() {
    return onStrand([](Self self) -> asio::awaitable<bool> { co_return self->disconnected_; });
}

AsyncStream<std::string> NerimClient::takeDatagrams() {
    // The transport is set at construction and never replaced, so this needs no strand.
    return transport_->takeDatagrams();
}

asio::awaitable<std::exception_ptr> NerimClient::connectionEnded() {
    // An Asio awaitable starts only when awaited, so the client must still exist then. From here
    // on the local pointer keeps the transport alive for the wait, without the client.
    auto transport = transport_; // set at construction and never replaced
    co_return co_await transport->ended();
}

} // namespace nerim
