#pragma once

#include <cassert>

#include <asio/any_io_executor.hpp>
#include <asio/strand.hpp>

#include <core/platform/task.h>

namespace nerim {

// Base of an actor: an object whose state is touched only on its own strand over the core
// context. Its operations hop onto the strand with isolated() and are awaited by callers.
// Actors are reentrant: after every co_await inside an operation, other operations may have run,
// so state is read again, never assumed.
// Owning strand: executor().
class Actor {
public:
    using Executor = asio::strand<asio::any_io_executor>;

    explicit Actor(const asio::any_io_executor& coreExecutor)
        : strand_(asio::make_strand(coreExecutor)) {}

    const Executor& executor() const { return strand_; }
    bool isIsolated() const { return strand_.running_in_this_thread(); }

protected:
    void assertIsolated() const { assert(isIsolated()); }

    // Runs operation() on the actor's strand and resumes the caller on its own executor.
    template <class F>
    auto isolated(F operation) const {
        return runOn(strand_, std::move(operation));
    }

private:
    Executor strand_;
};

} // namespace nerim
