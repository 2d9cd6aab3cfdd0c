/*
 * Counts datagram and repair activity as plain values, with a locked holder for sharing them
 * between threads. Writers name a counter and the holder bumps it under its mutex; readers get a
 * copy that later increments do not touch.
 */
#pragma once

#include <cstdint>
#include <limits>
#include <mutex>

namespace nerim {

// Four saturating datagram counters of one attachment.
struct NerimStreamingDiagnostics {
    enum class Counter {
        datagramsReceived,
        datagramsCommitted,
        reliableKeyframesCommitted,
        repairRequests
    };

    std::uint64_t datagramsReceived = 0;
    std::uint64_t datagramsCommitted = 0;
    std::uint64_t reliableKeyframesCommitted = 0;
    std::uint64_t repairRequests = 0;

    void increment(Counter counter) noexcept {
        // The last branch takes whatever the first three do not match, so a new enumerator would
        // count as a repair request until it has a branch here.
        std::uint64_t& value = counter == Counter::datagramsReceived    ? datagramsReceived
                               : counter == Counter::datagramsCommitted ? datagramsCommitted
                               : counter == Counter::reliableKeyframesCommitted
                                   ? reliableKeyframesCommitted
                                   : repairRequests;
        // At the maximum the value stays put instead of wrapping to 0.
        if (value != std::numeric_limits<std::uint64_t>::max()) {
            ++value;
        }
    }

    friend bool operator==(const NerimStreamingDiagnostics&,
                           const NerimStreamingDiagnostics&) = default;
};

// The counters shared by an attachment and the connection's datagram router.
// Thread safety: every access takes the holder's own lock.
class NerimStreamingDiagnosticCounters {
public:
    void increment(NerimStreamingDiagnostics::Counter counter) {
        std::lock_guard guard(lock_);
        value_.increment(counter);
    }
    // Copying under one lock keeps the four numbers from the same moment.
    NerimStreamingDiagnostics value() const {
        std::lock_guard guard(lock_);
        return value_;
    }

private:
    mutable std::mutex lock_;
    NerimStreamingDiagnostics value_;
};

} // namespace nerim
