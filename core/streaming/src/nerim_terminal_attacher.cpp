// Attaching a terminal on the streaming side: the client's grant, the datagram route, the
// attachment and the start of its receiving, then the client's credential record.
// GCC 12 reports Asio's own frame allocation of this long coroutine as a mismatched
// new/delete pair (a known false positive of its inlining of the awaitable frame's operators).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <core/platform/cancellation.h>
#include <core/streaming/nerim_terminal_attacher.h>

namespace nerim {

using Registration = NerimTerminalDatagramRouter::Registration;

namespace {

// The parts of a grant the client records once the attachment runs.
NerimTerminalAttachGrant credentialOf(const NerimTerminalAttachGrant& grant) {
    NerimTerminalAttachGrant credential;
    credential.parameters.resumeToken = grant.parameters.resumeToken;
    credential.recoveryOperation = grant.recoveryOperation;
    credential.storesCredential = grant.storesCredential;
    credential.recoveryGeneration = grant.recoveryGeneration;
    return credential;
}

asio::awaitable<void> startReceivingOf(std::weak_ptr<NerimTerminalAttachment> weak,
                                       std::optional<Registration> registration) {
    auto attachment = lockOwner(weak);
    co_await attachment->startReceiving(std::move(registration));
}

} // namespace

std::shared_ptr<NerimTerminalAttacher>
NerimTerminalAttacher::make(std::shared_ptr<NerimClient> client,
                            NerimTerminalAttachmentEnvironment environment) {
    return std::make_shared<NerimTerminalAttacher>(Private{}, std::move(client),
                                                   std::move(environment));
}

NerimTerminalAttacher::NerimTerminalAttacher(Private, std::shared_ptr<NerimClient> client,
                                             NerimTerminalAttachmentEnvironment environment)
    : client_(std::move(client)), environment_(std::move(environment)),
      router_(NerimTerminalDatagramRouter::make(environment_.executor, client_->takeDatagrams(),
                                                *environment_.clock)) {}

NerimTerminalAttacher::~NerimTerminalAttacher() {
    router_->cancel();
}

asio::awaitable<std::shared_ptr<NerimTerminalAttachment>>
NerimTerminalAttacher::attach(std::string terminalID, std::string workspaceID, bool readOnly,
                              bool takeover, std::string resumeToken, bool resumeInput) {
    auto client = client_;
    auto router = router_;
    const NerimTerminalAttachmentEnvironment environment = environment_;
    NerimTerminalAttachGrant grant =
        co_await client->requestAttach(std::move(terminalID), std::move(workspaceID), readOnly,
                                       takeover, std::move(resumeToken), resumeInput);
    NerimTerminalAttachmentParameters& parameters = grant.parameters;
    auto counters = std::make_shared<NerimStreamingDiagnosticCounters>();
    std::optional<Registration> registration;
    std::exception_ptr failure;
    try {
        if (parameters.datagramStateVersion >= 2 && !parameters.attachmentID.empty()) {
            auto registered =
                co_await router->registerRoute(parameters.terminal.id, parameters.attachmentID,
                                               parameters.datagramStateVersion, counters);
            registration.emplace(std::move(registered));
        }
        const bool cancelled = co_await isTaskCancelled();
        if (cancelled) {
            throw CancellationError();
        }
        const bool disconnected = co_await client->isDisconnected();
        if (disconnected) {
            throw CancellationError();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Dropping the registration's last copy unregisters its route.
        registration.reset();
        parameters.stream->close();
        std::rethrow_exception(failure);
    }

    const NerimTerminalAttachGrant credential = credentialOf(grant);
    auto attachment = NerimTerminalAttachment::make(std::move(parameters), environment,
                                                    {router, registration, counters});
    auto start = [registration](std::weak_ptr<NerimTerminalAttachment> weak) {
        return startReceivingOf(std::move(weak), registration);
    };
    Task<void>::spawn(environment.executor, std::weak_ptr(attachment), std::move(start));
    registration.reset();

    try {
        co_await client->storeAttachCredential(credential);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The abort runs to its end even when this task is cancelled.
        auto abort = [attachment] { return attachment->abort(); };
        Task<void> aborting = Task<void>::spawn(environment.executor, std::move(abort));
        co_await aborting.join();
        std::rethrow_exception(failure);
    }
    co_return attachment;
}

} // namespace nerim
