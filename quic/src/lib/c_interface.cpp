// The thirteen functions of the C interface: check, look up and reserve, then
// answer at once or hand the call to a task on the I/O loop.

#include <cstring>
#include <optional>
#include <string>

#include <nerim_quic.h>

#include "../connect/connect_task.h"
#include "callback_guard.h"
#include "connection.h"
#include "registry.h"
#include "runtime.h"

using namespace nerim::quic;

namespace {

constexpr std::size_t max_text_argument = 1024;
constexpr std::size_t max_alpn = 255;
// The limit is per call: a reader wanting more issues further reads, and bytes beyond the
// requested size stay buffered in the stream for the next one.
constexpr std::size_t max_read = 65'536;
constexpr std::size_t max_write = 65'536;
// A first, fixed bound checked on the caller's thread. The connection's own limit is usually
// smaller and is tested on the loop in Connection::send_datagram.
constexpr std::size_t max_datagram = 65'535;

// Decodes each sequence to its code point so that ill-formed encodings can be refused by value. E2
// 82 AC starts with 0x02, becomes 130 after the second byte and 8364 (U+20AC) after the third, and
// passes.
bool valid_utf8(const std::uint8_t* bytes, std::size_t length) {
    std::size_t i = 0;
    while (i < length) {
        std::uint8_t lead = bytes[i];
        std::size_t extra = 0;
        std::uint32_t point = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            point = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            point = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            point = lead & 0x07;
        } else {
            return false;
        }
        // The last continuation byte sits at i + extra, so that index must lie inside the input. A
        // three-byte lead at 0 with length 2 gives 2 >= 2 and is refused before anything past the
        // end is read.
        if (i + extra >= length) {
            return false;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) {
                return false;
            }
            point = (point << 6) | (bytes[i + k] & 0x3F);
        }
        // A code point must use its shortest form: C1 81 decodes to 0x41, which is below 0x80 and
        // so overlong. ED A0 80 decodes to 0xD800, a surrogate, and is refused by the next test.
        bool overlong = (extra == 1 && point < 0x80) || (extra == 2 && point < 0x800) ||
                        (extra == 3 && point < 0x10000);
        if (overlong || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

// The null test comes first because the later ones read the bytes. Embedded zero bytes are refused
// since the host later goes to getaddrinfo as a C string, which would end at the first zero.
bool text_argument(const std::uint8_t* bytes, std::size_t length) {
    return bytes != nullptr && length >= 1 && length <= max_text_argument &&
           std::memchr(bytes, 0, length) == nullptr && valid_utf8(bytes, length);
}

std::string as_string(const std::uint8_t* bytes, std::size_t length) {
    return {reinterpret_cast<const char*>(bytes), length};
}

enum class DatagramReceive { no, yes };

// What a datagram operation holds once its lookups and reservations passed.
struct DatagramReservation {
    std::shared_ptr<ConnectionEntry> entry;
    OperationPermit permit;
    std::shared_ptr<Connection> connection;
};

// findConnection, acquireOperationPermit, the receive busy flag where asked
// for, liveConnection; the first failure is refused with `refused`, and what
// was taken is given back.
std::optional<DatagramReservation> reserve_datagram(std::uint64_t connection_id,
                                                    DatagramReceive receive,
                                                    std::string_view refused, void* context,
                                                    NerimQuicCallback callback) {
    auto entry = find_connection(connection_id);
    if (!entry) {
        refuse(context, callback, entry.code, refused);
        return std::nullopt;
    }
    auto permit = acquire_operation_permit(*entry.value);
    if (!permit) {
        refuse(context, callback, permit.code, refused);
        return std::nullopt;
    }
    // One receive at a time: the connection keeps a single parked receive, and a second would
    // overwrite it. Sends are queued instead, so they leave the flag alone.
    auto& busy = (*entry.value)->datagram_busy;
    if (receive == DatagramReceive::yes && !busy.try_set()) {
        // The callback runs inside refuse on this thread. Dropping the permit first means a
        // callback that starts another operation at once does not compete with this one.
        permit.value.reset();
        refuse(context, callback, NERIM_QUIC_LIMIT, refused);
        return std::nullopt;
    }
    auto live = live_connection(**entry.value);
    if (!live) {
        if (receive == DatagramReceive::yes) {
            busy.clear();
        }
        permit.value.reset();
        refuse(context, callback, live.code, refused);
        return std::nullopt;
    }
    // On success the busy flag of a receive stays set. It is cleared on the loop by take_back when
    // the receive completes.
    return DatagramReservation{std::move(*entry.value), std::move(*permit.value),
                               std::move(*live.value)};
}

} // namespace

extern "C" {

// The new connection is registered before the task starts, so the returned id can be looked up
// while the handshake is still running. A return of 0 means no connection was made; where a
// callback was given, it has already heard why.
uint64_t nerim_quic_connect(const uint8_t* host, size_t host_length, uint16_t port,
                            const uint8_t* server_name, size_t server_name_length,
                            const uint8_t* alpn, size_t alpn_length, void* context,
                            NerimQuicCallback callback) {
    if (callback == nullptr) {
        return 0;
    }
    if (!text_argument(host, host_length) || !text_argument(server_name, server_name_length) ||
        alpn == nullptr || alpn_length < 1 || alpn_length > max_alpn || port == 0) {
        refuse(context, callback, NERIM_QUIC_INVALID, "invalid connect arguments");
        return 0;
    }
    std::uint64_t id = next_id();
    auto entry = std::make_shared<ConnectionEntry>(id);
    {
        auto& reg = registry();
        std::unique_lock lock(reg.mutex);
        // The size test and the insertion share one hold of the lock. Apart, two callers could
        // both see one free place and both take it.
        if (reg.connections.size() >= max_connections) {
            // The registry lock is released before the callback runs, since a callback that calls
            // back into this interface would try to lock the same mutex again.
            lock.unlock();
            refuse(context, callback, NERIM_QUIC_LIMIT, "connection limit reached");
            return 0;
        }
        reg.connections.emplace(id, entry);
    }
    quic_runtime();
    run_connect(ConnectRequest{as_string(host, host_length), port,
                               as_string(server_name, server_name_length),
                               std::vector<std::uint8_t>(alpn, alpn + alpn_length),
                               std::move(entry), id, CallbackGuard(context, callback)});
    return id;
}

// Declining closes the connection and reports success, whatever state the dial is in. Accepting
// needs an established handle: a closed entry gives NERIM_QUIC_UNKNOWN, and one without a handle
// yet gives NERIM_QUIC_NOT_READY, so the caller can try again.
int32_t nerim_quic_accept(uint64_t connection_id, bool accept) {
    auto found = find_connection(connection_id);
    if (!found) {
        return found.code;
    }
    auto& entry = **found.value;
    if (!accept) {
        close_connection(connection_id);
        return NERIM_QUIC_OK;
    }
    if (entry.closed.load()) {
        return NERIM_QUIC_UNKNOWN;
    }
    if (!entry.connection_handle()) {
        return NERIM_QUIC_NOT_READY;
    }
    entry.accepted.store(true);
    return NERIM_QUIC_OK;
}

void nerim_quic_close(uint64_t connection_id) {
    close_connection(connection_id);
}

// Takes the operation permit, then a stream slot, then the live connection, and moves them into
// one operation that gives them back on the loop. The returned id names the pending open, not the
// stream; the stream's id arrives as the callback's value.
uint64_t nerim_quic_open_stream(uint64_t connection_id, void* context, NerimQuicCallback callback) {
    if (callback == nullptr) {
        return 0;
    }
    constexpr std::string_view refused = "cannot open stream";
    auto entry = find_connection(connection_id);
    if (!entry) {
        refuse(context, callback, entry.code, refused);
        return 0;
    }
    auto permit = acquire_operation_permit(*entry.value);
    if (!permit) {
        refuse(context, callback, permit.code, refused);
        return 0;
    }
    auto slot = reserve_stream_slot(*entry.value);
    if (!slot) {
        refuse(context, callback, slot.code, refused);
        return 0;
    }
    auto live = live_connection(**entry.value);
    if (!live) {
        refuse(context, callback, live.code, refused);
        return 0;
    }
    std::uint64_t pending_id = next_id();
    auto pending = std::make_shared<PendingOpen>(connection_id);
    {
        auto& reg = registry();
        std::unique_lock lock(reg.mutex);
        // A close may have run since the lookups above. Testing again under the lock that also
        // covers the insertion keeps a pending open from being added to a connection that is
        // already gone.
        if (reg.connections.count(connection_id) == 0 || (*entry.value)->closed.load()) {
            lock.unlock();
            slot.value.reset();
            permit.value.reset();
            refuse(context, callback, NERIM_QUIC_UNKNOWN, "connection closed");
            return 0;
        }
        // Registered before the operation is posted, because the loop erases this entry when the
        // open ends. The other way round, a quick open could finish first and leave its entry
        // behind.
        reg.pending_opens.emplace(pending_id, pending);
    }
    auto op = std::make_shared<OpenOperation>(OpenOperation{CallbackGuard(context, callback),
                                                            pending_id,
                                                            *entry.value,
                                                            std::move(*slot.value),
                                                            std::move(*permit.value),
                                                            std::move(pending),
                                                            {}});
    (*live.value)->post(std::move(op));
    return pending_id;
}

// A cancel is a request. An open that has already ended has no entry, so nothing happens, and one
// the loop turns into a stream before it sees the signal still reports success. The caller must be
// ready to release that stream.
void nerim_quic_cancel_open(uint64_t pending_open_id) {
    std::shared_ptr<PendingOpen> pending;
    {
        auto& reg = registry();
        std::lock_guard lock(reg.mutex);
        auto found = reg.pending_opens.find(pending_open_id);
        if (found == reg.pending_opens.end()) {
            return;
        }
        pending = std::move(found->second);
        reg.pending_opens.erase(found);
    }
    // Signalled after the lock is dropped, since the waiters run on this thread. The shared
    // pointer taken above keeps the signal alive meanwhile.
    pending->cancel.signal();
}

// Answers on the calling thread without posting to the loop. The value is stored in the flags that
// pick_stream reads, so it affects the packets built from then on and not those already sent.
int32_t nerim_quic_set_priority(uint64_t stream_id, int32_t priority) {
    if (priority != 20 && priority != 10 && priority != -10) {
        return NERIM_QUIC_INVALID;
    }
    auto found = find_stream(stream_id, Side::write);
    if (!found) {
        return found.code;
    }
    auto& stream = *found.value->stream;
    std::int32_t code = NERIM_QUIC_OK;
    bool unlocked = false;
    // A try-lock: when the lock is held elsewhere the call reports NERIM_QUIC_LIMIT at once
    // instead of waiting.
    if (!stream.send_lock.compare_exchange_strong(unlocked, true)) {
        code = NERIM_QUIC_LIMIT;
    } else {
        if (stream.closed.load()) {
            code = NERIM_QUIC_UNKNOWN;
        } else if (auto live = live_connection(*stream.connection); !live) {
            code = live.code;
        } else {
            code = stream.flags->send_open.load() ? NERIM_QUIC_OK : NERIM_QUIC_UNKNOWN;
            if (code == NERIM_QUIC_OK) {
                stream.flags->priority.store(priority);
            }
        }
        stream.send_lock.store(false);
    }
    // Each outcome after a successful find_stream comes through here, so the busy flag and the
    // permit are returned on failure too. An early return above would leave the stream's side
    // marked busy.
    found.value->busy->clear();
    found.value->permit.release();
    return code;
}

void nerim_quic_read(uint64_t stream_id, size_t max_size, void* context,
                     NerimQuicCallback callback) {
    if (callback == nullptr) {
        return;
    }
    if (max_size < 1 || max_size > max_read) {
        refuse(context, callback, NERIM_QUIC_INVALID, "invalid read size");
        return;
    }
    auto found = find_stream(stream_id, Side::read);
    if (!found) {
        refuse(context, callback, found.code, "cannot read stream");
        return;
    }
    // The connection handle is copied out first because the stream entry that holds it is moved
    // into the operation in the next statement.
    auto quic = found.value->stream->quic;
    quic->post(std::make_shared<ReadOperation>(
        ReadOperation{CallbackGuard(context, callback), std::move(found.value->stream),
                      std::move(found.value->permit), max_size}));
}

void nerim_quic_write(uint64_t stream_id, const uint8_t* data, size_t length, void* context,
                      NerimQuicCallback callback) {
    if (callback == nullptr) {
        return;
    }
    // A null pointer is accepted with length 0: an empty write is valid and reports 0 bytes
    // written.
    if (length > max_write || (data == nullptr && length != 0)) {
        refuse(context, callback, NERIM_QUIC_INVALID, "invalid write size");
        return;
    }
    auto found = find_stream(stream_id, Side::write);
    if (!found) {
        refuse(context, callback, found.code, "cannot write stream");
        return;
    }
    // The operation runs later on the loop, so the bytes are copied before returning and the
    // caller may reuse its buffer at once.
    std::vector<std::uint8_t> copy(data, data + length);
    auto quic = found.value->stream->quic;
    quic->post(std::make_shared<WriteOperation>(
        WriteOperation{CallbackGuard(context, callback), std::move(found.value->stream),
                       std::move(found.value->permit), std::move(copy)}));
}

// Takes the write side of the stream as a write does, so a finish cannot overtake a write in
// flight. Success means the end was queued behind the written bytes, not that the peer has
// acknowledged it.
void nerim_quic_finish(uint64_t stream_id, void* context, NerimQuicCallback callback) {
    if (callback == nullptr) {
        return;
    }
    auto found = find_stream(stream_id, Side::write);
    if (!found) {
        refuse(context, callback, found.code, "cannot finish stream");
        return;
    }
    auto quic = found.value->stream->quic;
    quic->post(std::make_shared<FinishOperation>(FinishOperation{CallbackGuard(context, callback),
                                                                 std::move(found.value->stream),
                                                                 std::move(found.value->permit)}));
}

void nerim_quic_release_stream(uint64_t stream_id) {
    std::shared_ptr<StreamEntry> stream;
    {
        auto& reg = registry();
        std::lock_guard lock(reg.mutex);
        auto found = reg.streams.find(stream_id);
        if (found == reg.streams.end()) {
            return;
        }
        stream = std::move(found->second);
        // Once erased, the id is unknown to later lookups, and a second release of it returns
        // quietly above. The closing itself happens after the lock is dropped.
        reg.streams.erase(found);
    }
    close_stream(std::move(stream));
}

void nerim_quic_receive_datagram(uint64_t connection_id, void* context,
                                 NerimQuicCallback callback) {
    if (callback == nullptr) {
        return;
    }
    auto reserved = reserve_datagram(connection_id, DatagramReceive::yes, "cannot receive datagram",
                                     context, callback);
    if (!reserved) {
        return;
    }
    reserved->connection->post(std::make_shared<DatagramReceiveOperation>(
        DatagramReceiveOperation{CallbackGuard(context, callback), std::move(reserved->entry),
                                 std::move(reserved->permit)}));
}

void nerim_quic_send_datagram(uint64_t connection_id, const uint8_t* data, size_t length,
                              void* context, NerimQuicCallback callback) {
    if (callback == nullptr) {
        return;
    }
    if (length > max_datagram || (data == nullptr && length != 0)) {
        refuse(context, callback, NERIM_QUIC_INVALID, "invalid datagram size");
        return;
    }
    auto reserved = reserve_datagram(connection_id, DatagramReceive::no, "cannot send datagram",
                                     context, callback);
    if (!reserved) {
        return;
    }
    // Copied for the same reason as in a stream write: the send happens on the loop, after this
    // call may have returned.
    std::vector<std::uint8_t> copy(data, data + length);
    reserved->connection->post(std::make_shared<DatagramSendOperation>(
        DatagramSendOperation{CallbackGuard(context, callback), std::move(reserved->entry),
                              std::move(reserved->permit), std::move(copy)}));
}

bool nerim_quic_port_refused(uint64_t connection_id) {
    auto entry = find_connection(connection_id);
    return entry && (*entry.value)->port_refused.load();
}

// Returns a cached value that the loop refreshes, so it can be slightly old. It is 0 for an
// unknown, unready or ended connection; a send is measured again on the loop.
size_t nerim_quic_max_datagram_size(uint64_t connection_id) {
    auto entry = find_connection(connection_id);
    if (!entry) {
        return 0;
    }
    auto live = live_connection(**entry.value);
    if (!live) {
        return 0;
    }
    return (*live.value)->max_datagram_size();
}

} // extern "C"
