#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <asio/execution.hpp>
#include <asio/execution_context.hpp>

namespace nerim {

namespace detail {

// A move-only void() callable: Asio's handlers cannot be copied into std::function.
class GuiWork {
public:
    template <class F>
    explicit GuiWork(F function) : impl_(std::make_unique<Impl<F>>(std::move(function))) {}

    void operator()() { impl_->run(); }

private:
    struct Base {
        virtual ~Base() = default;
        virtual void run() = 0;
    };
    template <class F>
    struct Impl final : Base {
        explicit Impl(F f) : function(std::move(f)) {}
        void run() override { function(); }
        F function;
    };
    std::unique_ptr<Base> impl_;
};

// The count of a GUI context's outstanding work. Shared with the tracked executors, so that
// one outliving its context only counts into a counter nobody reads.
using GuiWorkCount = std::atomic<std::size_t>;

} // namespace detail

class GuiExecutor;

// The GUI thread as an Asio execution context: work posted from any thread runs on the GUI
// thread from the Qt event loop, in the order it was posted. One Qt event wakes the loop for
// all work queued meanwhile; the work itself travels in this object's own locked queue.
// Like an io_context it counts its outstanding work: each coroutine on it while it lives, each
// operation elsewhere that will complete here, each tracked executor (Asio tracks them itself).
// Owning thread: the GUI thread, which creates it (after QCoreApplication) and destroys it;
// work still queued then is dropped without running. post() may be called from any thread.
class GuiContext : public asio::execution_context {
public:
    GuiContext();
    ~GuiContext();
    GuiContext(const GuiContext&) = delete;
    GuiContext& operator=(const GuiContext&) = delete;

    GuiExecutor executor() noexcept;
    bool isGuiThread() const noexcept { return std::this_thread::get_id() == guiThread_; }

    void post(detail::GuiWork work);

    // True when no work is outstanding and none is queued.
    bool isIdle();
    // Turns the Qt event loop until the context is idle or `limit` has passed; false when work
    // was still outstanding then. Before the contexts go at exit: a coroutine still waiting on
    // a core timer or strand would otherwise be destroyed after the core context it refers to.
    bool runUntilIdle(std::chrono::milliseconds limit);

private:
    friend class GuiExecutor;
    class Receiver;
    void runPending();

    const std::thread::id guiThread_;
    const std::shared_ptr<detail::GuiWorkCount> outstanding_ =
        std::make_shared<detail::GuiWorkCount>(0);
    std::unique_ptr<Receiver> receiver_;
    std::mutex mutex_;
    std::deque<detail::GuiWork> pending_;
    bool wakeQueued_ = false;
};

// An Asio executor over the Qt event loop, usable as asio::any_io_executor: co_spawn a coroutine
// on it, or await core work from it (runOn, Task::value), and the coroutine resumes on the GUI
// thread. It never runs work inline, even when called on the GUI thread.
// A tracked copy (outstanding_work.tracked, as Asio asks for while a coroutine or an operation
// is out) counts as outstanding work of its context while it lives.
class GuiExecutor {
public:
    explicit GuiExecutor(GuiContext& context) noexcept : context_(&context) {}
    GuiExecutor(const GuiExecutor& other) noexcept : context_(other.context_), work_(other.work_) {
        if (work_) {
            work_->fetch_add(1, std::memory_order_relaxed);
        }
    }
    GuiExecutor(GuiExecutor&& other) noexcept
        : context_(other.context_), work_(std::move(other.work_)) {}
    GuiExecutor& operator=(const GuiExecutor& other) noexcept {
        GuiExecutor copy(other);
        return *this = std::move(copy);
    }
    GuiExecutor& operator=(GuiExecutor&& other) noexcept {
        finishWork();
        context_ = other.context_;
        work_ = std::move(other.work_);
        return *this;
    }
    ~GuiExecutor() { finishWork(); }

    asio::execution_context& query(asio::execution::context_t) const noexcept { return *context_; }
    static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
        return asio::execution::blocking.never;
    }
    asio::execution::outstanding_work_t query(asio::execution::outstanding_work_t) const noexcept {
        if (work_) {
            return asio::execution::outstanding_work.tracked;
        }
        return asio::execution::outstanding_work.untracked;
    }
    GuiExecutor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }
    GuiExecutor require(asio::execution::outstanding_work_t::tracked_t) const noexcept {
        GuiExecutor tracked(*context_);
        tracked.work_ = context_->outstanding_;
        tracked.work_->fetch_add(1, std::memory_order_relaxed);
        return tracked;
    }
    GuiExecutor require(asio::execution::outstanding_work_t::untracked_t) const noexcept {
        return GuiExecutor(*context_);
    }

    template <class F>
    void execute(F function) const {
        context_->post(detail::GuiWork(std::move(function)));
    }

    // Tracked or not, two executors of one context are the same executor.
    bool operator==(const GuiExecutor& other) const noexcept { return context_ == other.context_; }

private:
    void finishWork() noexcept {
        if (work_) {
            work_->fetch_sub(1, std::memory_order_release);
            work_.reset();
        }
    }

    GuiContext* context_;
    std::shared_ptr<detail::GuiWorkCount> work_; // set when tracked
};

inline GuiExecutor GuiContext::executor() noexcept {
    return GuiExecutor(*this);
}

} // namespace nerim
