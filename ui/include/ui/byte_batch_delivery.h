#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include <ui/gui_executor.h>

namespace nerim {

// Carries bytes that arrive on I/O threads (QUIC, SSH, pseudo-terminals, serial) to a receiver
// on the GUI thread. Bytes appended while a delivery is queued join it, so the GUI thread gets one
// queued call per batch, never one per read, and the bytes in the order they were appended.
// Owning thread: the GUI thread creates and destroys it and runs the receiver; the receiver is
// never called after the destruction. Its Sink may be copied to and used from any thread.
class ByteBatchDelivery {
public:
    using Receiver = std::function<void(std::span<const std::uint8_t>)>;

    class State;

    class Sink {
    public:
        explicit Sink(std::shared_ptr<State> state) : state_(std::move(state)) {}
        void append(std::span<const std::uint8_t> bytes) const;

    private:
        std::shared_ptr<State> state_;
    };

    ByteBatchDelivery(GuiContext& gui, Receiver receiver);
    ~ByteBatchDelivery();
    ByteBatchDelivery(const ByteBatchDelivery&) = delete;
    ByteBatchDelivery& operator=(const ByteBatchDelivery&) = delete;

    Sink sink() const { return Sink(state_); }

private:
    std::shared_ptr<State> state_;
};

} // namespace nerim
