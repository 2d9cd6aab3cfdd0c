#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <core/client/nerim_connection_profile.h>
#include <core/client/nerim_transport.h>
#include <core/identity/nerim_host_trust_request.h>
#include <core/identity/nerim_known_hosts.h>
#include <core/platform/async_stream.h>
#include <core/platform/task.h>

namespace nerim {

namespace client_detail {
class ConnectionEnd;
}

// What the known-hosts store said about the certificate of one connect attempt, read right
// after its evaluation, so that connect reports this attempt's verdict and never another
// host's pending request or the store's error of an earlier evaluation. An attempt given up
// before any certificate came tells whether the host's port answered that nothing listens.
struct NerimTrustVerdict {
    bool evaluated = false;
    bool trusted = false;
    std::optional<NerimHostTrustRequest> trustRequest; // raised for this certificate
    std::optional<std::string> storeError;             // the store could not judge it
    bool portRefused = false;
};

// The transport over the QUIC client library: one accepted library connection.
// Thread safety: any thread; `pump_` is guarded by `mutex_`.
class NerimVessaTransport final : public NerimTransportConnection,
                                  public std::enable_shared_from_this<NerimVessaTransport> {
    struct Private {};

public:
    // Dials, has `knownHosts` judge the certificate, and accepts the connection. `verdict`
    // (optional) receives the store's verdict on this attempt's certificate.
    static asio::awaitable<std::shared_ptr<NerimVessaTransport>>
    connect(NerimConnectionProfile profile, std::shared_ptr<NerimKnownHosts> knownHosts,
            std::shared_ptr<NerimTrustVerdict> verdict = nullptr);

    NerimVessaTransport(Private, const asio::any_io_executor& executor, std::uint64_t handle);
    ~NerimVessaTransport() override;

    AsyncStream<std::string> takeDatagrams() override;
    asio::awaitable<std::shared_ptr<NerimFramedStream>>
    openStream(NerimStreamPriority priority) override;
    // Runs the whole exchange on the library's threads (one wake-up of the caller).
    asio::awaitable<v1::WireMessage> exchange(NerimStreamPriority priority,
                                              std::vector<v1::WireMessage> frames) override;
    void close() noexcept override;
    asio::awaitable<std::exception_ptr> ended() override;

    std::uint64_t handle() const { return handle_; }

    static constexpr std::size_t datagramBuffer = 64;
    static constexpr std::size_t maximumDatagramSize = 65'535;

private:
    NerimVessaTransport(
        const asio::any_io_executor& executor, std::uint64_t handle,
        std::pair<AsyncStream<std::string>, AsyncStreamProducer<std::string>> datagrams);

    std::uint64_t handle_;
    AsyncStreamProducer<std::string> producer_;
    std::shared_ptr<client_detail::ConnectionEnd> end_;
    std::mutex mutex_;
    std::optional<AsyncStream<std::string>> datagrams_; // until taken
    Task<void> pump_;
};

// The library priority of a priority class: 20, 10 or -10.
[[nodiscard]] std::int32_t libraryPriority(NerimStreamPriority priority) noexcept;

} // namespace nerim
