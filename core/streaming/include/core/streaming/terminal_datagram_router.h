#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <nerim/v1/terminal_viewport.pb.h>

#include <core/identity/uuid.h>
#include <core/platform/actor.h>
#include <core/platform/async_stream.h>
#include <core/platform/clock.h>
#include <core/platform/task.h>
#include <core/streaming/streaming_diagnostics.h>
#include <protocol/protocol_negotiation.h>

namespace nerim {

// Whether the handshake enabled viewport datagrams: "terminal.datagram_state" at version 2 or
// more and every prerequisite at its version. Pure: any thread.
[[nodiscard]] bool terminalDatagramsNegotiated(const NerimNegotiatedProtocol& negotiated);

// Routes the viewport datagrams of one connection to the attachments that registered for them.
// Each route has one slot, never a queue: only an update newer than everything its consumer has
// seen may occupy it, and fragmented (version 3) transfers are reassembled in the slot. Nothing
// that arrives raises an error here; bad datagrams are dropped.
// Owning strand: executor(). The pump task keeps the router alive until the datagram flow ends
// or cancel() is called; leases and registration streams hold it only weakly.
class NerimTerminalDatagramRouter
    : public Actor,
      public std::enable_shared_from_this<NerimTerminalDatagramRouter> {
    struct Private {};

public:
    static constexpr std::size_t maximumDatagramSize = 65'535;
    static constexpr std::uint32_t wholeDatagramVersion = 2;
    static constexpr std::uint32_t fragmentedDatagramVersion = 3;

    // A datagram is routed by its terminal_id and attachment_id.
    struct Route {
        std::string terminalID;
        std::string attachmentID;

        friend auto operator<=>(const Route&, const Route&) = default;
    };

    // How a registration ended: `error` is null for a normal end.
    struct End {
        std::exception_ptr error;
    };

    // The end of one registration, set at most once (the first writer wins).
    // Thread safety: guarded by its own lock.
    class Lifetime {
    public:
        // True when this call set the end.
        bool finish(End end);
        std::optional<End> end() const;

    private:
        mutable std::mutex lock_;
        std::optional<End> end_;
    };

    // One registration's claim on its route. When the last reference goes and the router still
    // exists, a new task unregisters the route with this lease's id and no error.
    // Thread safety: immutable after construction.
    class Lease {
    public:
        Lease(Route route, UUID id, std::shared_ptr<Lifetime> lifetime,
              std::weak_ptr<NerimTerminalDatagramRouter> router);
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        const Route& route() const noexcept { return route_; }
        const UUID& id() const noexcept { return id_; }
        const std::shared_ptr<Lifetime>& lifetime() const noexcept { return lifetime_; }
        const std::weak_ptr<NerimTerminalDatagramRouter>& router() const noexcept {
            return router_;
        }

    private:
        Route route_;
        UUID id_;
        std::shared_ptr<Lifetime> lifetime_;
        std::weak_ptr<NerimTerminalDatagramRouter> router_;
    };

    // The consumer's side of a registration: each next() pulls from the router. It ends (none)
    // as soon as the router no longer exists. Holds the lease.
    // Owning executor: the one consumer's task; next() is awaited by one coroutine at a time
    // (a second concurrent pull throws "concurrent datagram mailbox consumers").
    class DatagramStream {
    public:
        explicit DatagramStream(std::shared_ptr<Lease> lease) : lease_(std::move(lease)) {}

        // The next datagram; none at the end; throws the registration's end error.
        asio::awaitable<std::optional<v1::TerminalViewportDatagram>> next() const;

    private:
        std::shared_ptr<Lease> lease_;
    };

    // What registering returns. Dropping every copy of the stream and the lease ends the route.
    struct Registration {
        DatagramStream stream;
        std::shared_ptr<Lease> lease;
    };

    // Starts the router on the connection's datagram flow; the clock (the continuous clock, a
    // fake one in tests) must outlive it.
    static std::shared_ptr<NerimTerminalDatagramRouter> make(const asio::any_io_executor& executor,
                                                             AsyncStream<std::string> datagrams,
                                                             const ContinuousClock& clock);

    NerimTerminalDatagramRouter(Private, const asio::any_io_executor& executor,
                                const ContinuousClock& clock);
    ~NerimTerminalDatagramRouter();
    NerimTerminalDatagramRouter(const NerimTerminalDatagramRouter&) = delete;
    NerimTerminalDatagramRouter& operator=(const NerimTerminalDatagramRouter&) = delete;

    // Claims a route for an attachment ("register" in the protocol's terms; a keyword here).
    // Never throws: an ended router or a version other than 2 and 3 ends the registration
    // with its error at the first pull. Registering a route again ends the earlier one normally.
    asio::awaitable<Registration>
    registerRoute(std::string terminalID, std::string attachmentID, std::uint32_t version,
                  std::shared_ptr<NerimStreamingDiagnosticCounters> diagnostics = nullptr);

    // Removes the route when its mailbox still belongs to `id`; the registration ends with
    // `error`, or normally when it is null.
    asio::awaitable<void> unregister(Route route, UUID id, std::exception_ptr error = nullptr);
    asio::awaitable<void> unregister(Registration registration);

    // After a reliable keyframe: moves the route's baseline (epoch and watermark) and drops a
    // parked update the keyframe makes obsolete.
    asio::awaitable<void> updateBaseline(Registration registration, std::string epoch,
                                         std::uint64_t generation);

    // The pull behind DatagramStream::next: the next datagram for the lease's route.
    asio::awaitable<std::optional<v1::TerminalViewportDatagram>> next(std::shared_ptr<Lease> lease);

    // Stops the pump; the router then ends every registration with the transport's
    // `cancelled` error, as when the flow finishes.
    void cancel();

private:
    struct Mailbox;

    void startPump(AsyncStream<std::string> datagrams);
    static asio::awaitable<void> pump(std::shared_ptr<NerimTerminalDatagramRouter> self,
                                      AsyncStream<std::string> datagrams);
    void dispatch(const std::string& bytes, ContinuousInstant now);
    void dispatchWhole(Mailbox& mailbox, v1::TerminalViewportDatagram datagram,
                       std::size_t byteCount);
    void dispatchFragment(Mailbox& mailbox, const v1::TerminalViewportDatagram& datagram,
                          ContinuousInstant now);
    Registration registerIsolated(Route route, std::uint32_t version,
                                  std::shared_ptr<NerimStreamingDiagnosticCounters> diagnostics);
    void unregisterIsolated(const Route& route, const UUID& id, std::exception_ptr error);
    void updateBaselineIsolated(const Registration& registration, const std::string& epoch,
                                std::uint64_t generation);
    asio::awaitable<std::optional<v1::TerminalViewportDatagram>>
    nextIsolated(std::shared_ptr<Lease> lease);
    void scheduleExpiry();
    void expire(const UUID& id);
    void finish(std::exception_ptr error);
    void unregisterLater(Route route, UUID id, std::exception_ptr error);

    const ContinuousClock& clock_;
    std::map<Route, std::shared_ptr<Mailbox>> routes_;
    std::exception_ptr ended_; // set once the router has ended
    bool hasEnded_ = false;
    Task<void> expiryTask_;
    UUID expiryID_;
    std::optional<ContinuousInstant> expiryDeadline_;
    Task<void> pump_;
};

} // namespace nerim
