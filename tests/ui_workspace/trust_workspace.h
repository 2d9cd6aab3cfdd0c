#pragma once
// A stand-in for the host workspace's part in trusting a server, over a real client and a real
// known-hosts store: connect raises the store's trust request, which is published as
// `hostTrustRequest`; accept clears it first, confirms it in the store and connects again;
// reject clears it and drops the store's pending request. The host workspace model is not
// built yet; this follows its contract so the sheets are tested against a real connect.
// Owning thread: the GUI thread; connects run on the core executor.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include <core/client/nerim_client.h>
#include <core/identity/nerim_identity.h>
#include <core/identity/nerim_known_hosts.h>
#include <core/platform/core_context.h>

namespace nerim::test {

class TrustWorkspace {
public:
    using Published = std::function<void(const std::optional<NerimHostTrustRequest>&)>;

    TrustWorkspace(CoreContext& core, std::filesystem::path knownHostsFile, std::uint16_t port,
                   NerimIdentity identity);
    ~TrustWorkspace();

    // Called with `hostTrustRequest` after every change.
    void onRequestChanged(Published published) { published_ = std::move(published); }

    asio::awaitable<void> ensureConnected();
    asio::awaitable<void> acceptHostTrust(NerimHostTrustRequest request);
    asio::awaitable<void> rejectHostTrust();

    const std::optional<NerimHostTrustRequest>& hostTrustRequest() const { return request_; }
    bool connected() const { return client_ != nullptr; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    NerimKnownHosts& knownHosts() { return *knownHosts_; }

private:
    void publish(std::optional<NerimHostTrustRequest> request);

    CoreContext& core_;
    std::shared_ptr<NerimKnownHosts> knownHosts_;
    std::uint16_t port_;
    NerimIdentity identity_;
    Published published_;
    std::optional<NerimHostTrustRequest> request_;
    std::shared_ptr<NerimClient> client_;
    std::optional<std::string> errorMessage_;
};

} // namespace nerim::test
