#pragma once
// Carries a serial connection's events from its strand to the GUI thread the way
// ByteBatchDelivery carries bytes: one queued call drains every event that arrived meanwhile,
// consecutive `data` events travel joined as one, and every event keeps its place in the order.
// After a delivery that carried a burst's worth of bytes the next one waits for a short window,
// so a flood of small reads costs a few GUI calls; a lone echo after a quiet line goes at once.
// Owning thread: the GUI thread creates and destroys it and runs the receiver, never after the
// destruction; events still waiting then are dropped. Its Sink may be copied to and used from
// any thread.
#include <chrono>
#include <cstddef>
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

    // Bytes in one delivery that mark a burst, and how long the next delivery then waits.
    static constexpr std::size_t burstBytes = 1024;
    static constexpr std::chrono::microseconds defaultBurstWindow{2000};

    NerimSerialEventDelivery(GuiContext& gui, Receiver receiver,
                             std::chrono::microseconds burstWindow = defaultBurstWindow);
    ~NerimSerialEventDelivery();
    NerimSerialEventDelivery(const NerimSerialEventDelivery&) = delete;
    NerimSerialEventDelivery& operator=(const NerimSerialEventDelivery&) = delete;

    Sink sink() const { return Sink(state_); }
    // How many calls reached the GUI thread so far, queued or at a window's end (for
    // measurements).
    std::uint64_t deliveries() const;
    // How many events were appended so far (each `data` event is one read of the device).
    std::uint64_t eventsAppended() const;

private:
    std::shared_ptr<State> state_;
};

} // namespace nerim
