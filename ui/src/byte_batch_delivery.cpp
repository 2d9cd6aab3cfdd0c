/*
 * Gathers bytes appended from any thread and hands them to a receiver on the GUI thread in
 * batches. The first append after a delivery queues one GUI turn, and later appends only add to
 * the buffer until that turn takes it whole. Destroying the delivery closes the shared state and
 * discards what is still waiting.
 */
#include <mutex>
#include <vector>

#include <ui/byte_batch_delivery.h>

namespace nerim {

// `pending`, `scheduled` and `closed` are guarded by `mutex`; `receiver` is touched only on the
// GUI thread.
class ByteBatchDelivery::State : public std::enable_shared_from_this<State> {
public:
    State(GuiExecutor gui, Receiver receiver) : gui_(gui), receiver_(std::move(receiver)) {}

    void append(std::span<const std::uint8_t> bytes) {
        if (bytes.empty()) {
            return;
        }
        {
            std::lock_guard lock(mutex_);
            if (closed_) {
                return;
            }
            pending_.insert(pending_.end(), bytes.begin(), bytes.end());
            if (scheduled_) {
                return;
            }
            scheduled_ = true;
        }
        // The captured shared_ptr keeps the state alive if the owner goes first; deliver then sees
        // closed_ and does nothing.
        gui_.execute([self = shared_from_this()] { self->deliver(); });
    }

    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        pending_.clear();
        receiver_ = nullptr;
    }

private:
    void deliver() {
        std::vector<std::uint8_t> batch;
        {
            std::lock_guard lock(mutex_);
            // Cleared under the same lock as the swap, so bytes arriving afterwards queue a new
            // turn and cannot be stranded.
            scheduled_ = false;
            if (closed_) {
                return;
            }
            batch.swap(pending_);
        }
        // Called without the lock, so a slow receiver does not block appending threads.
        if (receiver_) {
            receiver_(batch);
        }
    }

    GuiExecutor gui_;
    Receiver receiver_;
    std::mutex mutex_;
    std::vector<std::uint8_t> pending_;
    bool scheduled_ = false;
    bool closed_ = false;
};

void ByteBatchDelivery::Sink::append(std::span<const std::uint8_t> bytes) const {
    state_->append(bytes);
}

ByteBatchDelivery::ByteBatchDelivery(GuiContext& gui, Receiver receiver)
    : state_(std::make_shared<State>(gui.executor(), std::move(receiver))) {}

ByteBatchDelivery::~ByteBatchDelivery() {
    state_->close();
}

} // namespace nerim
