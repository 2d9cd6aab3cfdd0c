#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <nerim/v1/envelope.pb.h>
#include <nerim/v1/request.pb.h>
#include <nerim/v1/response.pb.h>

#include <core/client/bounded_sequence.h>
#include <core/client/nerim_connection_profile.h>
#include <core/client/nerim_remote_file_records.h>
#include <core/client/nerim_session_summaries.h>
#include <core/client/nerim_tcp_forward_stream.h>
#include <core/client/nerim_terminal_attachment_parameters.h>
#include <core/client/nerim_terminal_capabilities.h>
#include <core/client/nerim_transport.h>
#include <core/forwarding/nerim_tcp_forward_rule.h>
#include <core/identity/nerim_identity.h>
#include <core/identity/nerim_input_recovery_store.h>
#include <core/identity/nerim_known_hosts.h>
#include <core/platform/actor.h>
#include <core/platform/clock.h>
#include <protocol/protocol_negotiation.h>

namespace nerim {

// What connect runs on: the core executor, the continuous clock of the connect deadline (a fake
// one in tests) and the device's input-recovery store, when there is one.
struct NerimClientEnvironment {
    asio::any_io_executor executor;
    const ContinuousClock* clock = nullptr; // must outlive every client
    std::shared_ptr<NerimInputRecoveryStore> recoveryStore;
};

// The protocol client of one connection: its transport, what the handshake settled, and every
// request of a host. An actor: state only on its strand; every operation hops onto it and
// suspends at each transport call, so any number of requests are in flight at once.
class NerimClient : public Actor, public std::enable_shared_from_this<NerimClient> {
    struct Private {};

public:
    static constexpr std::chrono::seconds connectTimeout{15};
    // Undelivered responses of one streaming request, and batches of one watch, that a slow
    // consumer may leave waiting before the stream ends with an overrun error.
    static constexpr std::size_t responseSequenceBound = 256;
    static constexpr std::size_t watchBatchBound = 256;

    using ResponseSequence = BoundedSequence<v1::Response>;
    using FileChangeSequence = BoundedSequence<NerimRemoteFileChanges>;

    struct FileListPage {
        std::vector<NerimRemoteFile> entries;
        std::string nextCursor;
    };

    // Connects, authenticates and enables input recovery, under one 15-second deadline.
    static asio::awaitable<std::shared_ptr<NerimClient>>
    connect(NerimConnectionProfile profile, NerimIdentity identity,
            std::shared_ptr<NerimKnownHosts> knownHosts, NerimTransportBackend backend,
            NerimTerminalDatagramPolicy datagramPolicy, DatagramExperiment experiment,
            NerimClientEnvironment environment);

    NerimClient(Private, const asio::any_io_executor& executor,
                std::shared_ptr<NerimTransportConnection> transport);

    asio::awaitable<std::optional<NerimNegotiatedProtocol>> negotiatedProtocol();
    asio::awaitable<bool> inputRecoveryStorageUnavailable();
    asio::awaitable<std::uint64_t> streamEpoch();
    asio::awaitable<std::string> authenticatedServerInstance();
    // Closes the transport; every stream in flight fails. Harmless when repeated.
    asio::awaitable<void> disconnect();

    // Session requests.
    asio::awaitable<std::vector<NerimTerminalSummary>> list();
    asio::awaitable<std::vector<NerimServerWorkspaceSummary>> listWorkspaces();
    asio::awaitable<NerimServerWorkspaceSummary> createWorkspace(std::string name);
    asio::awaitable<NerimServerWorkspaceSummary> renameWorkspace(std::string workspaceID,
                                                                 std::string name);
    asio::awaitable<void> deleteWorkspace(std::string workspaceID);
    asio::awaitable<std::vector<NerimTerminalSummary>> listTerminals(std::string workspaceID,
                                                                     bool includeExited);
    asio::awaitable<std::vector<NerimAttachmentSummary>> listAttachments(std::string workspaceID,
                                                                         std::string terminalID);
    asio::awaitable<NerimTerminalSummary> spawn(std::string workspaceID, NerimSpawnOptions options);
    asio::awaitable<void> closeTerminal(std::string terminalID, std::string workspaceID);
    asio::awaitable<void> renameTerminal(std::string terminalID, std::string workspaceID,
                                         std::string name);

    // The client's half of attaching a terminal (the streaming layer's attacher does the rest):
    // sends the attach request, checks the reply strictly and touches the input-recovery
    // record. The grant owns the open attach stream; on failure the stream is closed.
    asio::awaitable<NerimTerminalAttachGrant> requestAttach(std::string terminalID,
                                                            std::string workspaceID, bool readOnly,
                                                            bool takeover, std::string resumeToken,
                                                            bool resumeInput);
    // Stores the input-recovery credential of a writable grant once its attachment runs; does
    // nothing for a grant that stores none. Throws NerimProtocolError or NerimInputRecoveryError.
    asio::awaitable<void> storeAttachCredential(NerimTerminalAttachGrant grant);
    asio::awaitable<bool> isDisconnected();
    // The connection's datagram flow, for its one consumer (the datagram router).
    AsyncStream<std::string> takeDatagrams();
    // Waits for the end of the connection: the transport's error when it ended by itself,
    // none once it was disconnected here.
    asio::awaitable<std::exception_ptr> connectionEnded();

    // Remote files.
    asio::awaitable<NerimFileCapabilities> fileCapabilities();
    asio::awaitable<FileListPage> listFiles(std::string path, std::string cursor,
                                            std::uint32_t limit);
    asio::awaitable<NerimRemoteFile> statFile(std::string path, bool followSymlinks);
    asio::awaitable<NerimUploadStatus> beginUpload(std::string transferID, std::string path,
                                                   std::uint64_t size, std::string sha256,
                                                   bool overwrite, std::uint32_t mode);
    asio::awaitable<NerimUploadStatus> writeFileChunk(std::string transferID, std::uint64_t offset,
                                                      std::string chunk, std::string sha256);
    asio::awaitable<NerimUploadStatus> queryUpload(std::string transferID);
    asio::awaitable<NerimUploadStatus> commitUpload(std::string transferID);
    asio::awaitable<NerimUploadStatus> abortUpload(std::string transferID);
    asio::awaitable<NerimDownloadDescriptor> beginDownload(std::string path, bool wantSHA256);
    asio::awaitable<NerimFileChunk> readFileChunk(std::string path, std::string snapshot,
                                                  std::uint64_t offset, std::uint32_t length);
    asio::awaitable<void> makeDirectory(std::string path);
    asio::awaitable<void> removeFile(std::string path);
    asio::awaitable<void> renameFile(std::string source, std::string destination, bool overwrite);
    asio::awaitable<NerimGitRepositoryStatus> gitStatus(std::string path);
    asio::awaitable<FileChangeSequence> watchFiles(std::vector<std::string> paths, bool recursive);

    // TCP forwarding. Supported when "forward.tcp" and "transport.stream_channels" version 1
    // were negotiated. openTCPForward validates the rule, opens a FORWARD stream, sends the
    // request and waits for its acknowledgement (a frame of at most 4096 bytes); any failure
    // after the stream opened closes it. The returned stream is used outside the client.
    asio::awaitable<bool> supportsTCPForwarding();
    asio::awaitable<std::shared_ptr<NerimTCPForwardStream>>
    openTCPForward(NerimTCPForwardRule rule);

    // Request streams. `request` sends one command and returns its one response, error results
    // included; `openRequestStream` hands the open stream to the caller, who closes it.
    asio::awaitable<v1::Response> request(v1::Request command);
    asio::awaitable<std::shared_ptr<NerimFramedStream>> openRequestStream(v1::Request request,
                                                                          FrameEnd end);
    asio::awaitable<v1::Response> receiveResponse(std::shared_ptr<NerimFramedStream> stream,
                                                  std::string requestID);
    asio::awaitable<ResponseSequence> streamingRequest(v1::Request command);

    // Sets up input recovery after the handshake; never fails.
    asio::awaitable<void> enableInputRecovery(NerimConnectionProfile profile,
                                              NerimIdentity identity,
                                              std::shared_ptr<NerimInputRecoveryStore> store);

    // The stream priority of a channel kind.
    [[nodiscard]] static NerimStreamPriority priorityOf(v1::StreamChannelKind kind) noexcept;

private:
    // Every *Isolated member runs on the strand.
    asio::awaitable<bool> handshakeIsolated(std::string username, NerimIdentity identity,
                                            NerimProtocolSupport offer);
    asio::awaitable<bool> handshakeOn(std::shared_ptr<NerimFramedStream> stream,
                                      std::string username, NerimIdentity identity,
                                      NerimProtocolSupport offer);
    // The stream-channel hello for `request` when stream channels are negotiated; throws when it
    // cannot be built.
    std::optional<v1::WireMessage> streamHelloIsolated(const v1::Request& request) const;
    asio::awaitable<v1::WireMessage> exchangeIsolated(const v1::Request& request);
    asio::awaitable<v1::Response> acceptedIsolated(v1::Request request);
    asio::awaitable<std::shared_ptr<NerimFramedStream>>
    openRequestStreamIsolated(v1::Request request, FrameEnd end);
    asio::awaitable<v1::Response> receiveResponseIsolated(std::shared_ptr<NerimFramedStream> stream,
                                                          std::string requestID);
    asio::awaitable<ResponseSequence> streamingRequestIsolated(v1::Request command);
    asio::awaitable<NerimServerWorkspaceSummary> workspaceMutationIsolated(v1::Request command);
    asio::awaitable<NerimUploadStatus> sendUploadRequestIsolated(v1::Request command);
    asio::awaitable<void> sendFileOperationIsolated(v1::Request command);
    asio::awaitable<NerimTerminalAttachGrant>
    requestAttachIsolated(std::string terminalID, std::string workspaceID, bool readOnly,
                          bool takeover, std::string resumeToken, bool resumeInput);
    void storeAttachCredentialIsolated(const NerimTerminalAttachGrant& grant);
    // The plain read-only attach after a lease conflict, on a stream of its own.
    static asio::awaitable<NerimTerminalAttachGrant>
    readOnlyFallback(std::shared_ptr<NerimClient> self, std::string terminalID,
                     std::string workspaceID);
    asio::awaitable<std::shared_ptr<NerimTCPForwardStream>>
    openTCPForwardIsolated(NerimTCPForwardRule rule);
    asio::awaitable<void> closeTerminalIsolated(std::string terminalID, std::string workspaceID);
    void enableInputRecoveryIsolated(const NerimConnectionProfile& profile,
                                     const NerimIdentity& identity,
                                     std::shared_ptr<NerimInputRecoveryStore> store);
    void readInstanceIDIsolated();
    void disconnectIsolated() noexcept;
    bool supportsIsolated(std::string_view capability, std::uint32_t version) const;
    std::uint32_t versionOfIsolated(std::string_view capability) const;
    // Runs body(self) on the strand with the client held for the call.
    template <class F>
    auto onStrand(F body) {
        auto self = shared_from_this();
        auto operation = [self, body = std::move(body)]() mutable { return body(self); };
        return isolated(std::move(operation));
    }

    friend class NerimClientConnector;

    // State of the strand.
    std::shared_ptr<NerimTransportConnection> transport_;
    std::optional<NerimNegotiatedProtocol> negotiatedProtocol_;
    bool inputRecoveryStorageUnavailable_ = false;
    std::shared_ptr<NerimInputRecoveryStore> recoveryStore_;
    std::string recoveryScope_;
    std::string recoveryInstanceID_;
    std::string authenticatedServerInstance_;
    bool disconnected_ = false;
    std::uint64_t streamEpoch_ = 0;
};

} // namespace nerim
