#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "cancel_signal.h"

namespace nerim::quic {

class Connection;

inline constexpr std::size_t max_connections = 32;
inline constexpr unsigned max_operations_in_flight = 128;
inline constexpr unsigned max_stream_slots = 128;

// A fresh id from the one process-wide counter (first value 1, never reused).
std::uint64_t next_id();

// One operation in flight per direction (or per datagram receive). Thread: any.
class BusyFlag {
public:
    bool try_set() {
        bool expected = false;
        return set_.compare_exchange_strong(expected, true, std::memory_order_acq_rel);
    }
    void clear() { set_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> set_{false};
};

// The registry record of one connection id. Thread: any; the loop-side state
// lives in `connection`, reached only on the I/O loop.
struct ConnectionEntry {
    explicit ConnectionEntry(std::uint64_t entry_id) : id(entry_id) {}

    const std::uint64_t id;
    CancelSignal cancel;
    BusyFlag datagram_busy;
    std::mutex connection_mutex;
    std::shared_ptr<Connection> connection; // stored once the handshake completed
    std::atomic<unsigned> in_flight{0};
    std::atomic<unsigned> stream_slots{0};
    std::atomic<bool> accepted{false};
    std::atomic<bool> closed{false};       // set only under the registry lock
    std::atomic<bool> port_refused{false}; // a connect attempt met a closed port

    std::shared_ptr<Connection> connection_handle() {
        std::lock_guard lock(connection_mutex);
        return connection;
    }
};

// One unit of a connection's count (operations in flight or stream slots),
// given back when dropped.
class CountReservation {
public:
    CountReservation() = default;
    CountReservation(std::shared_ptr<ConnectionEntry> entry, std::atomic<unsigned>* count)
        : entry_(std::move(entry)), count_(count) {}
    CountReservation(CountReservation&& other) noexcept
        : entry_(std::move(other.entry_)), count_(std::exchange(other.count_, nullptr)) {}
    CountReservation& operator=(CountReservation&& other) noexcept {
        if (this != &other) {
            release();
            entry_ = std::move(other.entry_);
            count_ = std::exchange(other.count_, nullptr);
        }
        return *this;
    }
    ~CountReservation() { release(); }
    void release() {
        if (count_ != nullptr) {
            std::exchange(count_, nullptr)->fetch_sub(1, std::memory_order_acq_rel);
        }
        entry_.reset();
    }

private:
    std::shared_ptr<ConnectionEntry> entry_;
    std::atomic<unsigned>* count_ = nullptr;
};

using OperationPermit = CountReservation;
using StreamSlot = CountReservation;

// State of a stream that the caller's threads read and the I/O loop writes.
struct StreamFlags {
    std::atomic<int> priority{0};
    std::atomic<bool> send_open{true}; // cleared when the QUIC layer closed the send half
};

// A registered bidirectional stream. Thread: any; its send and receive state
// lives on the I/O loop inside its Connection.
struct StreamEntry {
    StreamEntry(std::shared_ptr<ConnectionEntry> owner, std::shared_ptr<Connection> link,
                std::int64_t stream_id, StreamSlot stream_slot)
        : connection(std::move(owner)), quic(std::move(link)), quic_stream_id(stream_id),
          slot(std::move(stream_slot)) {}

    const std::shared_ptr<ConnectionEntry> connection;
    const std::shared_ptr<Connection> quic;
    const std::int64_t quic_stream_id;
    CancelSignal cancel;
    BusyFlag read_busy;
    BusyFlag write_busy;
    StreamSlot slot;
    std::atomic<bool> send_lock{false}; // held by a priority change or the shutdown
    const std::shared_ptr<StreamFlags> flags = std::make_shared<StreamFlags>();
    std::atomic<bool> closed{false};
};

struct PendingOpen {
    explicit PendingOpen(std::uint64_t connection) : connection_id(connection) {}
    CancelSignal cancel;
    const std::uint64_t connection_id;
};

enum class Side { read, write };

struct Refusal {
    std::int32_t code;
};

template <class T>
struct Lookup {
    std::optional<T> value;
    std::int32_t code = 0;
    explicit operator bool() const { return value.has_value(); }
};

struct FoundStream {
    std::shared_ptr<StreamEntry> stream;
    OperationPermit permit;
    BusyFlag* busy;
};

// The process-wide id maps behind the registry lock. Lock order: registry lock,
// then an entry's connection mutex; never held across I/O or a callback.
class Registry {
public:
    std::mutex mutex;
    std::unordered_map<std::uint64_t, std::shared_ptr<ConnectionEntry>> connections;
    std::unordered_map<std::uint64_t, std::shared_ptr<StreamEntry>> streams;
    std::unordered_map<std::uint64_t, std::shared_ptr<PendingOpen>> pending_opens;
};

Registry& registry();

Lookup<std::shared_ptr<ConnectionEntry>> find_connection(std::uint64_t id);
Lookup<std::shared_ptr<Connection>> live_connection(ConnectionEntry& entry);
Lookup<OperationPermit> acquire_operation_permit(const std::shared_ptr<ConnectionEntry>& entry);
Lookup<StreamSlot> reserve_stream_slot(const std::shared_ptr<ConnectionEntry>& entry);
Lookup<FoundStream> find_stream(std::uint64_t id, Side side);

void close_stream(std::shared_ptr<StreamEntry> stream);
void close_connection(std::uint64_t id);

} // namespace nerim::quic
