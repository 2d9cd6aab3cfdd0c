/*
 * Turns the numeric ids a caller holds into shared entries, bounds the operations and stream slots
 * of each connection, and tears connections and streams down. A stream call passes from the id map
 * through the liveness test and the in-flight count to a per-direction busy flag, and the first
 * step that refuses supplies the code. Closing a connection takes its records out of the maps
 * under the registry lock, then signals and posts with that lock released.
 */
#include "registry.h"

#include <nerim_quic.h>

#include "connection.h"

namespace nerim::quic {

namespace {

// A failed exchange reloads `current`, so the limit is tested again before each retry. With a
// limit of 128 and a count of 127, two racing callers cannot both succeed: the loser reads 128 and
// gets false.
bool reserve_below(std::atomic<unsigned>& count, unsigned limit) {
    unsigned current = count.load(std::memory_order_acquire);
    while (current < limit) {
        if (count.compare_exchange_weak(current, current + 1, std::memory_order_acq_rel)) {
            return true;
        }
    }
    return false;
}

} // namespace

std::uint64_t next_id() {
    static std::atomic<std::uint64_t> counter{1};
    return counter.fetch_add(1, std::memory_order_relaxed);
}

Registry& registry() {
    static Registry* const instance = std::make_unique<Registry>().release(); // immortal
    return *instance;
}

Lookup<std::shared_ptr<ConnectionEntry>> find_connection(std::uint64_t id) {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    auto found = reg.connections.find(id);
    if (found == reg.connections.end()) {
        return {std::nullopt, NERIM_QUIC_UNKNOWN};
    }
    return {found->second, 0};
}

Lookup<std::shared_ptr<Connection>> live_connection(ConnectionEntry& entry) {
    // Tested before `accepted`, so a connection closed during its handshake reports unknown, not
    // "not ready".
    if (entry.closed.load()) {
        return {std::nullopt, NERIM_QUIC_UNKNOWN};
    }
    if (!entry.accepted.load()) {
        return {std::nullopt, NERIM_QUIC_NOT_READY};
    }
    auto handle = entry.connection_handle();
    // close_connection sets `closed` before it takes the handle out, so a caller that passed the
    // first test can still find null here.
    if (!handle) {
        return {std::nullopt, NERIM_QUIC_UNKNOWN};
    }
    return {std::move(handle), 0};
}

Lookup<OperationPermit> acquire_operation_permit(const std::shared_ptr<ConnectionEntry>& entry) {
    if (auto live = live_connection(*entry); !live) {
        return {std::nullopt, live.code};
    }
    if (!reserve_below(entry->in_flight, max_operations_in_flight)) {
        return {std::nullopt, NERIM_QUIC_LIMIT};
    }
    return {OperationPermit(entry, &entry->in_flight), 0};
}

// Tests the count only; unlike acquire_operation_permit it does not ask whether the connection is
// live.
Lookup<StreamSlot> reserve_stream_slot(const std::shared_ptr<ConnectionEntry>& entry) {
    if (!reserve_below(entry->stream_slots, max_stream_slots)) {
        return {std::nullopt, NERIM_QUIC_LIMIT};
    }
    return {StreamSlot(entry, &entry->stream_slots), 0};
}

Lookup<FoundStream> find_stream(std::uint64_t id, Side side) {
    std::shared_ptr<StreamEntry> stream;
    {
        auto& reg = registry();
        std::lock_guard lock(reg.mutex);
        auto found = reg.streams.find(id);
        if (found == reg.streams.end()) {
            return {std::nullopt, NERIM_QUIC_UNKNOWN};
        }
        stream = found->second;
    }
    if (stream->closed.load()) {
        return {std::nullopt, NERIM_QUIC_UNKNOWN};
    }
    auto permit = acquire_operation_permit(stream->connection);
    if (!permit) {
        return {std::nullopt, permit.code};
    }
    BusyFlag* busy = side == Side::read ? &stream->read_busy : &stream->write_busy;
    // Taken last, so a refusal only has to drop the local permit, which gives its count back.
    // Dropping a FoundStream does not clear the flag; its holder must.
    if (!busy->try_set()) {
        return {std::nullopt, NERIM_QUIC_LIMIT};
    }
    return {FoundStream{std::move(stream), std::move(*permit.value), busy}, 0};
}

void close_stream(std::shared_ptr<StreamEntry> stream) {
    // The exchange lets one caller through, so a repeated close neither signals nor posts again.
    if (stream->closed.exchange(true)) {
        return;
    }
    stream->cancel.signal();
    auto quic = stream->quic;
    quic->post_shut_down_stream(std::move(stream));
}

void close_connection(std::uint64_t id) {
    auto& reg = registry();
    std::shared_ptr<ConnectionEntry> entry;
    std::vector<std::shared_ptr<StreamEntry>> streams;
    std::vector<std::shared_ptr<PendingOpen>> opens;
    {
        std::lock_guard lock(reg.mutex);
        auto found = reg.connections.find(id);
        if (found == reg.connections.end()) {
            return;
        }
        entry = std::move(found->second);
        reg.connections.erase(found);
        entry->closed.store(true);
        for (auto it = reg.streams.begin(); it != reg.streams.end();) {
            if (it->second->connection == entry) {
                streams.push_back(std::move(it->second));
                it = reg.streams.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = reg.pending_opens.begin(); it != reg.pending_opens.end();) {
            if (it->second->connection_id == id) {
                opens.push_back(std::move(it->second));
                it = reg.pending_opens.erase(it);
            } else {
                ++it;
            }
        }
    }
    entry->cancel.signal();
    for (auto& open : opens) {
        open->cancel.signal();
    }
    opens.clear();
    std::shared_ptr<Connection> connection;
    {
        std::lock_guard lock(entry->connection_mutex);
        // Leaves the entry's handle null for later lookups; the streams below still reach the
        // connection through their own `quic` pointer.
        connection = std::move(entry->connection);
    }
    if (connection) {
        connection->post_close(0, "client closed");
    }
    for (auto& stream : streams) {
        close_stream(std::move(stream));
    }
}

} // namespace nerim::quic
