#include <core/platform/pending_waiters.h>

namespace nerim::detail {

namespace {

// Holds a context's set and closes it when the context shuts down, for the contexts that do not
// abandon their waits first: Asio shuts services down in the reverse order of their making, so
// this one closes before the scheduler, and before the strands when they were made first.
class PendingWaitersService final : public asio::execution_context::service {
public:
    // NOLINTNEXTLINE(cert-err58-cpp): asio's service key; its constructor does not throw.
    inline static asio::execution_context::id id;

    explicit PendingWaitersService(asio::execution_context& context)
        : asio::execution_context::service(context) {}

    const std::shared_ptr<PendingWaiters>& waiters() const { return waiters_; }

private:
    void shutdown() override { waiters_->close(); }

    std::shared_ptr<PendingWaiters> waiters_ = std::make_shared<PendingWaiters>();
};

} // namespace

std::shared_ptr<PendingWaiters> PendingWaiters::of(asio::execution_context& context) {
    return asio::use_service<PendingWaitersService>(context).waiters();
}

std::uint64_t PendingWaiters::hold(std::unique_ptr<HeldHandler> handler) {
    std::unique_ptr<HeldHandler> doomed; // destroyed after the lock
    std::lock_guard lock(mutex_);
    if (closed_) {
        doomed = std::move(handler);
        return 0;
    }
    const std::uint64_t key = nextKey_++;
    held_.emplace(key, std::move(handler));
    return key;
}

void PendingWaiters::drop(std::uint64_t key) {
    std::unique_ptr<HeldHandler> doomed;
    std::lock_guard lock(mutex_);
    auto found = held_.find(key);
    if (found != held_.end()) {
        doomed = std::move(found->second);
        held_.erase(found);
    }
}

void PendingWaiters::close() {
    std::unordered_map<std::uint64_t, std::unique_ptr<HeldHandler>> doomed;
    std::lock_guard lock(mutex_);
    closed_ = true;
    doomed.swap(held_);
}

} // namespace nerim::detail
