#pragma once
// Carries a serial connection's events from its strand to the GUI thread the way
// ByteBatchDelivery carries bytes: one queued call drains every event that arrived meanwhile,
// consecutive `data` events travel joined as one, and every event keeps its place in the order.
// Owning thread: the GUI thread creates and destroys it and runs the receiver, never after the
// destruction; events still waiting then are dropped. Its Sink may be copied to and used from
// any thread.
#include <cstdint>
#include <functional>
#include <memory>

#include <core/serial/nerim_serial_connection.h>
#include <ui/gui_executor.h>

namespace nerim {

class NerimSerialEventDelivery {
public:
    using Receiver = std::function<void(NerimSerialConnectionEvent)>;

    class State;

    class Sink {
    public:
        explicit Sink(std::shared_ptr<State> state) : state_(std::move(state)) {}
        void append(NerimSerialConnectionEvent event) const;

    private:
        std::shared_ptr<State> state_;
    };

    NerimSerialEventDelivery(GuiContext& gui, Receiver receiver);
    ~NerimSerialEventDelivery();
    NerimSerialEventDelivery(const NerimSerialEventDelivery&) = delete;
    NerimSerialEventDelivery& operator=(const NerimSerialEventDelivery&) = delete;

    Sink sink() const { return Sink(state_); }
    // How many queued calls reached the GUI thread so far (for measurements).
    std::uint64_t deliveries() const;
    // How many events were appended so far (each `data` event is one read of the device).
    std::uint64_t eventsAppended() const;

private:
    std::shared_ptr<State> state_;
};

} // namespace nerim
