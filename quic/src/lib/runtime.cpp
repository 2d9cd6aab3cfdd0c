#include "runtime.h"

#include <cassert>
#include <memory>

#include <gnutls/gnutls.h>

namespace nerim::quic {

void BlockingPool::submit(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    // Every queued job needs a thread of its own, up to the bound.
    if (jobs_.size() > idle_ && threads_.size() < max_threads) {
        threads_.emplace_back([this] { run(); });
    }
    ready_.notify_one();
}

void BlockingPool::run() {
    name_library_thread();
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        ready_.wait(lock, [this] { return !jobs_.empty(); });
        --idle_;
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
}

TestOptions Runtime::test_options() const {
    std::lock_guard lock(options_mutex_);
    return options_;
}

TestOptions Runtime::replace_test_options(testing::RuntimeTestOptions options) {
    auto replacement = std::make_shared<const testing::RuntimeTestOptions>(std::move(options));
    std::lock_guard lock(options_mutex_);
    std::swap(options_, replacement);
    return replacement;
}

Runtime& quic_runtime() {
    // Immortal on purpose: its threads run until the process ends, and tasks may
    // still be running while static destructors would otherwise tear it down.
    static Runtime* const runtime = [] {
        // GnuTLS frees its globals (the certificate parser's tables among them) from its own
        // destructor at exit, while a worker may still be inside a handshake. A reference of
        // our own that is never dropped keeps them for as long as the workers can run.
        gnutls_global_init();
        return std::make_unique<Runtime>().release();
    }();
    return *runtime;
}

testing::RuntimeTestOptions testing::configure_runtime(RuntimeTestOptions options) {
    assert(options.time_scale > 0.0);
    return *quic_runtime().replace_test_options(std::move(options));
}

} // namespace nerim::quic
