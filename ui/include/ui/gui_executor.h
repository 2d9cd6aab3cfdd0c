#pragma once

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

} // namespace detail

class GuiExecutor;

// The GUI thread as an Asio execution context: work posted from any thread runs on the GUI
// thread from the Qt event loop, in the order it was posted. One Qt event wakes the loop for
// all work queued meanwhile; the work itself travels in this object's own locked queue.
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

private:
    class Receiver;
    void runPending();

    const std::thread::id guiThread_;
    std::unique_ptr<Receiver> receiver_;
    std::mutex mutex_;
    std::deque<detail::GuiWork> pending_;
    bool wakeQueued_ = false;
};

// An Asio executor over the Qt event loop, usable as asio::any_io_executor: co_spawn a coroutine
// on it, or await core work from it (runOn, Task::value), and the coroutine resumes on the GUI
// thread. It never runs work inline, even when called on the GUI thread.
class GuiExecutor {
public:
    explicit GuiExecutor(GuiContext& context) noexcept : context_(&context) {}

    asio::execution_context& query(asio::execution::context_t) const noexcept { return *context_; }
    static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
        return asio::execution::blocking.never;
    }
    GuiExecutor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }

    template <class F>
    void execute(F function) const {
        context_->post(detail::GuiWork(std::move(function)));
    }

    bool operator==(const GuiExecutor& other) const noexcept = default;

private:
    GuiContext* context_;
};

inline GuiExecutor GuiContext::executor() noexcept {
    return GuiExecutor(*this);
}

} // namespace nerim
