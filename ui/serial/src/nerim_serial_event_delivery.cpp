#include <deque>
#include <mutex>

#include <asio/steady_timer.hpp>

#include <ui/serial/nerim_serial_event_delivery.h>

namespace nerim {

// `pending`, `scheduled`, `closed` and the counts are guarded by `mutex`; `receiver` and the
// timer are touched only on the GUI thread. `scheduled` stays set from the post (or the burst
// window) until the GUI thread has handled what it took, so reads meanwhile only append.
class NerimSerialEventDelivery::State : public std::enable_shared_from_this<State> {
public:
    State(GuiExecutor gui, Receiver receiver, std::chrono::microseconds burstWindow)
        : gui_(gui), receiver_(std::move(receiver)), burstWindow_(burstWindow), window_(gui) {}

    void append(NerimSerialConnectionEvent event) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) {
                return;
            }
            ++appended_;
            using Kind = NerimSerialConnectionEvent::Kind;
            if (event.kind == Kind::data && !pending_.empty() &&
                pending_.back().kind == Kind::data) {
                auto& joined = pending_.back().bytes;
                joined.insert(joined.end(), event.bytes.begin(), event.bytes.end());
            } else {
                pending_.push_back(std::move(event));
            }
            if (scheduled_) {
                return;
            }
            scheduled_ = true;
        }
        post();
    }

    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        pending_.clear();
        receiver_ = nullptr;
    }

    std::uint64_t deliveries() const {
        std::lock_guard lock(mutex_);
        return deliveries_;
    }
    std::uint64_t appended() const {
        std::lock_guard lock(mutex_);
        return appended_;
    }

private:
    void post() {
        gui_.execute([self = shared_from_this()] { self->deliver(); });
    }

    void deliver() {
        std::deque<NerimSerialConnectionEvent> batch;
        {
            std::lock_guard lock(mutex_);
            if (closed_) {
                return;
            }
            ++deliveries_;
            batch.swap(pending_);
            if (batch.empty()) {
                // A burst window that caught nothing: the line is quiet again.
                scheduled_ = false;
                return;
            }
        }
        std::size_t bytes = 0;
        // The receiver may end this delivery (a closed tab): `self` keeps the state, `closed`
        // stops the rest of the batch.
        for (auto& event : batch) {
            bytes += event.bytes.size();
            Receiver receiver;
            {
                std::lock_guard lock(mutex_);
                if (closed_) {
                    return;
                }
                receiver = receiver_;
            }
            if (receiver) {
                receiver(std::move(event));
            }
        }
        if (bytes >= burstBytes) {
            // More of the burst is likely on its way: gather it for one call at the window's
            // end rather than one per read.
            window_.expires_after(burstWindow_);
            window_.async_wait([weak = weak_from_this()](const std::error_code& error) {
                if (auto self = weak.lock(); self && !error) {
                    self->deliver();
                }
            });
            return;
        }
        {
            std::lock_guard lock(mutex_);
            if (pending_.empty() || closed_) {
                scheduled_ = false;
                return;
            }
        }
        post();
    }

    GuiExecutor gui_;
    Receiver receiver_;
    const std::chrono::microseconds burstWindow_;
    asio::steady_timer window_;
    mutable std::mutex mutex_;
    std::deque<NerimSerialConnectionEvent> pending_;
    bool scheduled_ = false;
    bool closed_ = false;
    std::uint64_t deliveries_ = 0;
    std::uint64_t appended_ = 0;
};

void NerimSerialEventDelivery::Sink::append(NerimSerialConnectionEvent event) const {
    state_->append(std::move(event));
}

NerimSerialEventDelivery::NerimSerialEventDelivery(GuiContext& gui, Receiver receiver,
                                                   std::chrono::microseconds burstWindow)
    : state_(std::make_shared<State>(gui.executor(), std::move(receiver), burstWindow)) {}

NerimSerialEventDelivery::~NerimSerialEventDelivery() {
    state_->close();
}

std::uint64_t NerimSerialEventDelivery::deliveries() const {
    return state_->deliveries();
}

std::uint64_t NerimSerialEventDelivery::eventsAppended() const {
    return state_->appended();
}

} // namespace nerim
