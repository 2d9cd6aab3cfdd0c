#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <asio/any_io_executor.hpp>

namespace nerim {

// A write that may wait: requests within one interval end in one write at the interval's end,
// so frequent small changes cost one write per interval. Destroying it drops a due write;
// owners that must not lose it flush first.
// Owning executor: the one given to request(); every member is called there.
class CoalescedWrite {
public:
    using Write = std::function<void()>;

    CoalescedWrite() = default;
    ~CoalescedWrite();
    CoalescedWrite(const CoalescedWrite&) = delete;
    CoalescedWrite& operator=(const CoalescedWrite&) = delete;

    // Makes `write` due; when none was due it runs `interval` from now on `executor`.
    void request(const asio::any_io_executor& executor, std::chrono::nanoseconds interval,
                 Write write);
    // The caller has written everything itself: nothing is due any more.
    void cancel();
    // Runs a due write now.
    void flush();
    bool due() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace nerim
