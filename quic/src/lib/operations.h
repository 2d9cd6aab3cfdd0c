#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "callback_guard.h"
#include "registry.h"

namespace nerim::quic {

// What each accepted call hands its task on the I/O loop. Each holds the call's
// guard, so a task that is dropped unreported still reports exactly once.
struct OpenOperation {
    CallbackGuard guard;
    std::uint64_t pending_id;
    std::shared_ptr<ConnectionEntry> entry;
    StreamSlot slot;
    OperationPermit permit;
    std::shared_ptr<PendingOpen> pending;
    CancelSignal::Subscription cancel_watch; // after `pending`, whose signal it watches
};

struct ReadOperation {
    CallbackGuard guard;
    std::shared_ptr<StreamEntry> stream;
    OperationPermit permit;
    std::size_t max_size;
};

struct WriteOperation {
    CallbackGuard guard;
    std::shared_ptr<StreamEntry> stream;
    OperationPermit permit;
    std::vector<std::uint8_t> bytes;
};

struct FinishOperation {
    CallbackGuard guard;
    std::shared_ptr<StreamEntry> stream;
    OperationPermit permit;
};

struct DatagramReceiveOperation {
    CallbackGuard guard;
    std::shared_ptr<ConnectionEntry> entry;
    OperationPermit permit;
};

struct DatagramSendOperation {
    CallbackGuard guard;
    std::shared_ptr<ConnectionEntry> entry;
    OperationPermit permit;
    std::vector<std::uint8_t> bytes;
};

} // namespace nerim::quic
