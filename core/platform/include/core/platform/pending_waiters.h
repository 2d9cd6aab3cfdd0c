#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <asio/execution.hpp>
#include <asio/execution_context.hpp>

namespace nerim::detail {

// One completion handler kept while its result is out.
class HeldHandler {
public:
    virtual ~HeldHandler() = default;
};

template <class Handler>
class HeldHandlerOf final : public HeldHandler {
public:
    explicit HeldHandlerOf(Handler h) : handler(std::move(h)) {}
    Handler handler;
};

// The handlers of one execution context that wait for a result from outside it (a library's
// thread, another context). The context owns them, as it owns the handlers of its own I/O:
// when it shuts down, every handler still held is destroyed there, while the context can still
// take the work that destroying a coroutine posts, and a result that arrives later is dropped.
// Without this, a late result would post into, or a late destruction release work on, a
// context that is gone.
// Thread safety: lock-guarded. The lock is held while a result is handed to the context, so
// that the context cannot shut down halfway through it; never while a handler is destroyed.
class PendingWaiters {
public:
    // The set of `context`, made on first use and closed when the context shuts down.
    static std::shared_ptr<PendingWaiters> of(asio::execution_context& context);

    template <class Executor>
    static std::shared_ptr<PendingWaiters> ofExecutor(const Executor& executor) {
        return of(asio::query(executor, asio::execution::context));
    }

    // Keeps `handler` until it is released or dropped; returns its key. Once the set is
    // closed, the handler is destroyed at once and the key is 0.
    std::uint64_t hold(std::unique_ptr<HeldHandler> handler);

    // Hands the handler of `key` (kept as a HeldHandlerOf<Handler>) to `deliver`, under the
    // lock; `deliver` must only post it. Returns false when the handler is gone: dropped, or
    // destroyed when the context shut down.
    template <class Handler, class Deliver>
    bool release(std::uint64_t key, Deliver deliver) {
        std::unique_ptr<HeldHandler> held; // the emptied husk goes after the lock
        std::lock_guard lock(mutex_);
        auto found = held_.find(key);
        if (found == held_.end()) {
            return false;
        }
        held = std::move(found->second);
        held_.erase(found);
        deliver(std::move(static_cast<HeldHandlerOf<Handler>&>(*held).handler));
        return true;
    }

    // Destroys the handler of `key` when it is still held.
    void drop(std::uint64_t key);

    // Destroys every handler held; later ones are destroyed as they come, results dropped.
    void close();

private:
    std::mutex mutex_;
    bool closed_ = false;
    std::uint64_t nextKey_ = 1;
    std::unordered_map<std::uint64_t, std::unique_ptr<HeldHandler>> held_;
};

} // namespace nerim::detail

namespace nerim {

// Destroys the handlers of `context` that still wait for a result from elsewhere, and drops
// every later one. A context calls it first when it is destroyed, once nothing runs on it: its
// services then shut down in whatever order they were made, and the strands and the queue still
// take the unwinding that destroying a coroutine posts.
inline void abandonPendingWaits(asio::execution_context& context) {
    detail::PendingWaiters::of(context)->close();
}

} // namespace nerim
