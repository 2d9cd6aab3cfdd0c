#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace nerim::NerimTerminalLatencyTrace {

// The steps a remote terminal's data and a user's input pass through; each raw value is the
// case's name.
enum class Point {
    deliveryOverflow,
    negotiated,
    wheelPhase,
    wheelDelta,
    drawStarted,
    drawCompleted,
    inputQueued,
    inputStarted,
    inputCompleted,
    received,
    committed,
    delivery,
    displayStarted,
    displayCompleted,
    decodeStarted,
    decoded,
    validationStarted,
    validationCompleted,
    ackStarted,
    ackCompleted,
};

[[nodiscard]] std::string_view rawValue(Point point) noexcept;
// Exactly the twenty raw values, nothing else.
[[nodiscard]] std::optional<Point> pointNamed(std::string_view name) noexcept;

// The numeric fields of one record; those not set are 0.
struct Fields {
    std::uint64_t id = 0;
    std::uint64_t generation = 0;
    std::int64_t count = 0;
    std::int64_t bytes = 0;
    std::int64_t depth = 0;
    std::uint64_t phase = 0;
    std::uint64_t momentum = 0;
    std::uint32_t datagrams = 0;
    std::uint32_t ack = 0;
};

// One JSON line of a record, keys sorted, ending in a line feed.
[[nodiscard]] std::string recordLine(Point point, std::uint64_t nanoseconds, const Fields& fields);

// Appends records to one file created fresh (mode 0600, never over an existing file) and stops
// for good once 4 MiB would be passed or a write fails.
// Thread safety: every write happens under the sink's own lock; callable from any thread.
class Sink final {
public:
    static constexpr std::int64_t budgetBytes = 4'194'304;

    // A sink with no file when the path is not absolute, exists already or cannot be created.
    explicit Sink(std::string_view path);
    ~Sink();
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    bool hasHandle() const noexcept { return fd_ >= 0; }
    // Builds and appends one record unless the sink has no file or has stopped.
    void record(Point point, const Fields& fields = {});
    // Appends an already-built line under the lock (the budget and write rules above).
    void write(std::string_view line);

private:
    int fd_ = -1;
    std::mutex lock_;
    std::int64_t written_ = 0; // guarded by lock_
};

// The process's sink, opened on first use from "NERIM_SCROLL_TRACE".
Sink& sharedSink();

// True when records go anywhere; callers check this before computing costly fields.
[[nodiscard]] inline bool isEnabled() {
    return sharedSink().hasHandle();
}

void record(Point point, const Fields& fields = {});

} // namespace nerim::NerimTerminalLatencyTrace
