#pragma once

#include <exception>
#include <functional>

#include <asio/awaitable.hpp>
#include <asio/this_coro.hpp>
#include <base/error.h>

#include <core/platform/cancellation.h>
#include <core/platform/clock.h>
#include <core/platform/one_shot_continuation.h>
#include <core/platform/task.h>

namespace nerim {

// The deadline of withDeadline() passed before the operation finished.
class DeadlineExceededError : public Error<void, DeadlineExceededError> {
public:
    DeadlineExceededError() : Error("deadline exceeded") {}
};

namespace detail {

template <class Tag, class Operation, class OnDeadline>
struct DeadlineRace {
    enum class Winner { operation, deadline };
    using T = typename decltype(std::declval<Operation&>()())::value_type;

    const Clock<Tag>* clock;
    ClockInstant<Tag> deadline;
    Operation operation;
    OnDeadline onDeadline;
    std::shared_ptr<OneShotContinuation<Winner>> first = OneShotContinuation<Winner>::make();

    // Announces the end of a child, however it ends.
    struct Announce {
        std::shared_ptr<OneShotContinuation<Winner>> first;
        Winner winner;
        ~Announce() { first->resume(winner); }
    };

    static asio::awaitable<T> run(std::shared_ptr<DeadlineRace> race) {
        // Lambdas inside a coroutine capture locals only (see OneShotContinuation).
        auto self = std::move(race);
        auto executor = co_await asio::this_coro::executor;
        auto racer = Task<T>::spawn(executor, [self]() -> asio::awaitable<T> {
            Announce announce{self->first, Winner::operation};
            co_return co_await self->operation();
        });
        auto timer = Task<void>::spawn(executor, [self]() -> asio::awaitable<void> {
            Announce announce{self->first, Winner::deadline};
            co_await self->clock->sleepUntil(self->deadline);
            co_await self->onDeadline();
            throw DeadlineExceededError();
        });

        bool callerCancelled = false;
        Winner winner = Winner::operation;
        try {
            winner = co_await self->first->wait();
        } catch (const CancellationError&) {
            callerCancelled = true;
        }
        racer.cancel();
        timer.cancel();
        co_await racer.join();
        co_await timer.join();
        if (callerCancelled) {
            throw CancellationError();
        }
        if (winner == Winner::deadline) {
            co_await timer.value(WhenAwaiterCancelled::keepWaiting);
        }
        co_return co_await racer.value(WhenAwaiterCancelled::keepWaiting);
    }
};

} // namespace detail

// Races operation() against a sleep on `clock` until `deadline`, each a child task on the
// caller's executor. The first to finish decides; the other is cancelled and awaited before
// withDeadline returns or throws, so nothing of the race outlives it.
// - the operation finishes first: its value, or its error unchanged;
// - the deadline comes first: onDeadline() is awaited (for example to disconnect what the
//   operation waits on), then DeadlineExceededError is thrown (or onDeadline's own error);
// - the caller is cancelled: both children are cancelled and awaited, then CancellationError.
// The clock must outlive the race.
template <class Tag, class Operation, class OnDeadline>
auto withDeadline(const Clock<Tag>& clock, ClockInstant<Tag> deadline, Operation operation,
                  OnDeadline onDeadline)
    -> asio::awaitable<typename decltype(std::declval<Operation&>()())::value_type> {
    using Race = detail::DeadlineRace<Tag, Operation, OnDeadline>;
    return Race::run(std::make_shared<Race>(
        Race{&clock, deadline, std::move(operation), std::move(onDeadline)}));
}

// withDeadline() with nothing to do at the deadline but to throw.
template <class Tag, class Operation>
auto withDeadline(const Clock<Tag>& clock, ClockInstant<Tag> deadline, Operation operation) {
    return withDeadline(clock, deadline, std::move(operation),
                        []() -> asio::awaitable<void> { co_return; });
}

} // namespace nerim
