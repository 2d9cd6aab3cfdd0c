#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <base/error.h>

#include <core/identity/nerim_host_trust_request.h>
#include <core/platform/actor.h>

namespace nerim {

enum class NerimKnownHostsErrorKind {
    invalidHostName,
    unreadableFile,
    writeFailed,
    staleConfirmation
};

// Failures of the known-hosts store; what() is the English description that
// becomes the store's lastError.
class NerimKnownHostsError : public Error<NerimKnownHostsErrorKind, NerimKnownHostsError> {
public:
    NerimKnownHostsError(Kind kind, std::string message) : Error(kind, std::move(message)) {}
};

// The known-hosts file of server-certificate fingerprints, one line per
// trusted certificate: "[host]:port SHA256:<base64 without padding>". Other
// lines are kept as they are. The folder is made 0700 and the file written
// 0600 by atomic replace. Construction touches no file.
// An actor: state and file access only on its strand (the file is small).
class NerimKnownHosts : public Actor {
public:
    NerimKnownHosts(const asio::any_io_executor& coreExecutor, std::filesystem::path file);

    // $XDG_DATA_HOME/nerim-shell/known_hosts (~/.local/share when unset).
    static std::filesystem::path defaultFilePath();
    // "SHA256:" and the unpadded Base64 of the certificate's SHA-256.
    static std::string fingerprint(std::span<const std::uint8_t> certificateDER);
    // "[host]:port" of the normalised host name, or nothing for an invalid host name.
    static std::optional<std::string> hostKey(std::string_view host, std::uint16_t port);

    // Whether the certificate is trusted; never throws. See the class comment of the
    // policy; failures become lastError and record no request.
    asio::awaitable<bool> evaluate(std::string host, std::uint16_t port,
                                   std::vector<std::uint8_t> certificateDER,
                                   NerimHostTrustPolicy policy);
    asio::awaitable<std::optional<NerimHostTrustRequest>> pendingTrustRequest(std::string host,
                                                                              std::uint16_t port);
    asio::awaitable<std::optional<std::string>> lastError();
    // Throws NerimKnownHostsError staleConfirmation when the file or the pending request
    // changed since the request was raised; otherwise the host's lines become one line
    // for the presented fingerprint and the request is dropped.
    asio::awaitable<void> confirmTrustRequest(NerimHostTrustRequest request);
    asio::awaitable<void> discardTrustRequest(NerimHostTrustRequest request);

private:
    struct Pending {
        NerimHostTrustRequest request;
        std::string fileContents; // as the request was raised
    };

    // Runs a short operation on the strand; the caller waits for it even when cancelled, so an
    // evaluation is never cut off half-way (none of these operations fails by cancellation).
    template <class T, class F>
    asio::awaitable<T> onStrand(F operation) {
        auto task = Task<T>::spawn(executor(), std::move(operation));
        co_return co_await task.value(WhenAwaiterCancelled::keepWaiting);
    }

    bool evaluateIsolated(const std::string& host, std::uint16_t port,
                          std::span<const std::uint8_t> der, NerimHostTrustPolicy policy);
    void confirmIsolated(const NerimHostTrustRequest& request);

    // State of the strand.
    std::filesystem::path file_;
    std::map<std::string, Pending> pending_;
    std::optional<std::string> lastError_;
};

} // namespace nerim
