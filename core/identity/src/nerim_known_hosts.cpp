/*
 * Decides whether a host's certificate is trusted by comparing its fingerprint with the lines for
 * that host in a known-hosts file. An evaluation that does not end in trust leaves a pending
 * request, which the user can later confirm, rewriting the host's lines, or discard. Pending
 * requests and the last error are shared state, so the public coroutines run their work on the
 * actor's strand. The file is read again for each evaluation and confirmation, so edits made
 * outside take effect.
 */
#include <cstdlib>

#include <core/identity/nerim_known_hosts.h>
#include <core/platform/user_folders.h>
#include <protocol/sha256.h>

#include "base64.h"
#include "known_hosts_file.h"
#include "openssl_support.h"

namespace nerim {

using namespace identity_detail;

NerimKnownHosts::NerimKnownHosts(const asio::any_io_executor& coreExecutor,
                                 std::filesystem::path file)
    : Actor(coreExecutor), file_(std::move(file)) {}

std::filesystem::path NerimKnownHosts::defaultFilePath() {
    return userDataFolder() / "nerim-shell" / "known_hosts";
}

// A SHA-256 hash has 32 bytes, which is 44 base64 characters with one "=" at the end; stripped, 43
// remain after the prefix. This is the form OpenSSH prints.
std::string NerimKnownHosts::fingerprint(std::span<const std::uint8_t> certificateDER) {
    return "SHA256:" + base64Encode(sha256(certificateDER), Base64Padding::strip);
}

// Examples with port 22: "Example.COM." gives "[example.com]:22", and both "::1" and "[::1]" give
// "[::1]:22".
std::optional<std::string> NerimKnownHosts::hostKey(std::string_view host, std::uint16_t port) {
    // Host names are compared without letter case and trailing dot; an IPv6
    // literal may come in brackets. Anything that could break the file's
    // two-field lines is refused.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    if (host.size() > 1 && host.back() == '.') {
        host.remove_suffix(1);
    }
    // Measured after brackets and the trailing dot are gone, so those do not count towards the
    // limit.
    if (host.empty() || host.size() > 253) {
        return std::nullopt;
    }
    std::string normalised;
    for (const char c : host) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                             c == ':' || c == '%';
        if (!allowed) {
            return std::nullopt;
        }
        // Only ASCII letters are lowered, by arithmetic, so the result does not depend on the
        // locale.
        normalised += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return "[" + normalised + "]:" + std::to_string(port);
}

// Reports failures as false plus a message in lastError_ instead of throwing, so a file that
// cannot be read or written never results in trust.
bool NerimKnownHosts::evaluateIsolated(const std::string& host, std::uint16_t port,
                                       std::span<const std::uint8_t> der,
                                       NerimHostTrustPolicy policy) {
    assertIsolated();
    try {
        const auto key = hostKey(host, port);
        if (!key) {
            throw NerimKnownHostsError(NerimKnownHostsError::Kind::invalidHostName,
                                       "invalid host name for the known-hosts file: \"" + host +
                                           "\"");
        }
        const std::string presented = fingerprint(der);
        const std::string contents = readKnownHostsFile(file_);
        auto expected = fingerprintsOf(contents, *key);
        // A host may have several lines; one match is enough.
        bool trusted = std::find(expected.begin(), expected.end(), presented) != expected.end();
        // acceptNew covers only hosts without any line. A known host that presents a different
        // certificate falls through to a pending request under every policy.
        if (!trusted && expected.empty() && policy == NerimHostTrustPolicy::acceptNew) {
            writeKnownHostsFile(file_, appendHostLine(contents, *key, presented));
            trusted = true;
        }
        if (trusted) {
            pending_.erase(*key);
        } else {
            // Keeps the file contents the decision was based on, so confirmIsolated can detect a
            // later edit. A newer request for the same host replaces the older one.
            pending_.insert_or_assign(*key,
                                      Pending{{*key, std::move(expected), presented}, contents});
        }
        // Cleared for untrusted results too: false without an error means that a decision by the
        // user is pending.
        lastError_.reset();
        return trusted;
    } catch (const std::exception& error) {
        lastError_ = error.what();
        return false;
    }
}

void NerimKnownHosts::confirmIsolated(const NerimHostTrustRequest& request) {
    assertIsolated();
    const auto pending = pending_.find(request.hostKey);
    const std::string contents = readKnownHostsFile(file_);
    // The request must still be the pending one and the file must be byte for byte as it was
    // during the evaluation. Otherwise the user would confirm something other than what was shown.
    if (pending == pending_.end() || !(pending->second.request == request) ||
        pending->second.fileContents != contents) {
        throw NerimKnownHostsError(
            NerimKnownHostsError::Kind::staleConfirmation,
            "the known-hosts file or the trust request changed since the request was "
            "raised; connect again to review the certificate");
    }
    writeKnownHostsFile(file_,
                        replaceHostLines(contents, request.hostKey, request.presentedFingerprint));
    // Erased only after the write: if that throws, the request stays and can be confirmed again.
    pending_.erase(pending);
}

// Every operation names its lambda before the co_await expression: GCC 12
// destroys a lambda argument of such an expression twice.

asio::awaitable<bool> NerimKnownHosts::evaluate(std::string host, std::uint16_t port,
                                                std::vector<std::uint8_t> certificateDER,
                                                NerimHostTrustPolicy policy) {
    auto operation = [this, host = std::move(host), port, der = std::move(certificateDER),
                      policy]() -> asio::awaitable<bool> {
        co_return evaluateIsolated(host, port, der, policy);
    };
    co_return co_await onStrand<bool>(std::move(operation));
}

asio::awaitable<std::optional<NerimHostTrustRequest>>
NerimKnownHosts::pendingTrustRequest(std::string host, std::uint16_t port) {
    auto operation = [this, host = std::move(host),
                      port]() -> asio::awaitable<std::optional<NerimHostTrustRequest>> {
        assertIsolated();
        const auto key = hostKey(host, port);
        // A host name that hostKey refuses can have no pending request, so it is treated like one
        // that was not found.
        const auto found = key ? pending_.find(*key) : pending_.end();
        if (found == pending_.end()) {
            co_return std::nullopt;
        }
        co_return found->second.request;
    };
    co_return co_await onStrand<std::optional<NerimHostTrustRequest>>(std::move(operation));
}

// Holds the failure of the latest evaluation only; errors from confirming are thrown to the caller
// instead.
asio::awaitable<std::optional<std::string>> NerimKnownHosts::lastError() {
    auto operation = [this]() -> asio::awaitable<std::optional<std::string>> {
        co_return lastError_;
    };
    co_return co_await onStrand<std::optional<std::string>>(std::move(operation));
}

asio::awaitable<void> NerimKnownHosts::confirmTrustRequest(NerimHostTrustRequest request) {
    auto operation = [this, request = std::move(request)]() -> asio::awaitable<void> {
        confirmIsolated(request);
        co_return;
    };
    co_await onStrand<void>(std::move(operation));
}

asio::awaitable<void> NerimKnownHosts::discardTrustRequest(NerimHostTrustRequest request) {
    auto operation = [this, request = std::move(request)]() -> asio::awaitable<void> {
        assertIsolated();
        const auto found = pending_.find(request.hostKey);
        // The full comparison keeps a newer request for the same host from being dropped by a late
        // discard of the old one.
        if (found != pending_.end() && found->second.request == request) {
            pending_.erase(found);
        }
        co_return;
    };
    co_await onStrand<void>(std::move(operation));
}

} // namespace nerim
