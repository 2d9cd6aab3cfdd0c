#include <deque>
#include <mutex>

#include <ui/serial/nerim_serial_event_delivery.h>

namespace nerim {

// `pending`, `scheduled`, `closed` and the counts are guarded by `mutex`; `receiver` is
// touched only on the GUI thread.
class NerimSerialEventDelivery::State : public std::enable_shared_from_this<State> {
public:
    State(GuiExecutor gui, Receiver receiver) : gui_(gui), receiver_(std::move(receiver)) {}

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
        gui_.execute([self = shared_from_this()] { self->deliver(); });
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
    void deliver() {
        std::deque<NerimSerialConnectionEvent> batch;
        {
            std::lock_guard lock(mutex_);
            scheduled_ = false;
            if (closed_) {
                return;
            }
            ++deliveries_;
            batch.swap(pending_);
        }
        // The receiver may end this delivery (a closed tab): `self` keeps the state, `closed`
        // stops the rest of the batch.
        for (auto& event : batch) {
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
    }

    GuiExecutor gui_;
    Receiver receiver_;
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

NerimSerialEventDelivery::NerimSerialEventDelivery(GuiContext& gui, Receiver receiver)
    : state_(std::make_shared<State>(gui.executor(), std::move(receiver))) {}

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
