#include <array>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <core/streaming/terminal_latency_trace.h>

namespace nerim::NerimTerminalLatencyTrace {

namespace {

constexpr std::array<std::string_view, 20> pointNames = {
    "deliveryOverflow", "negotiated",        "wheelPhase",
    "wheelDelta",       "drawStarted",       "drawCompleted",
    "inputQueued",      "inputStarted",      "inputCompleted",
    "received",         "committed",         "delivery",
    "displayStarted",   "displayCompleted",  "decodeStarted",
    "decoded",          "validationStarted", "validationCompleted",
    "ackStarted",       "ackCompleted",
};

std::uint64_t uptimeNanoseconds() noexcept {
    // CLOCK_BOOTTIME keeps counting while the machine sleeps.
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ULL +
           static_cast<std::uint64_t>(now.tv_nsec);
}

} // namespace

std::string_view rawValue(Point point) noexcept {
    return pointNames.at(static_cast<std::size_t>(point));
}

std::optional<Point> pointNamed(std::string_view name) noexcept {
    for (std::size_t i = 0; i < pointNames.size(); ++i) {
        if (pointNames[i] == name) {
            return static_cast<Point>(i);
        }
    }
    return std::nullopt;
}

std::string recordLine(Point point, std::uint64_t nanoseconds, const Fields& fields) {
    // nlohmann's object is a sorted map, so the keys come out in sorted order.
    nlohmann::json record = {
        {"event", std::string(rawValue(point))},
        {"ns", nanoseconds},
        {"id", fields.id},
        {"generation", fields.generation},
        {"count", fields.count},
        {"bytes", fields.bytes},
        {"depth", fields.depth},
        {"phase", fields.phase},
        {"momentum", fields.momentum},
        {"datagrams", fields.datagrams},
        {"ack", fields.ack},
    };
    std::string line = record.dump();
    line.push_back('\n');
    return line;
}

Sink::Sink(std::string_view path) {
    if (path.empty() || path.front() != '/') {
        return;
    }
    const std::string pathString(path);
    fd_ = ::open(pathString.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}

Sink::~Sink() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void Sink::record(Point point, const Fields& fields) {
    if (!hasHandle()) {
        return;
    }
    // The uptime is read before the lock, so lines need not be in timestamp order.
    const std::uint64_t now = uptimeNanoseconds();
    std::string line;
    try {
        line = recordLine(point, now, fields);
    } catch (...) {
        return; // a record that cannot be serialised is dropped
    }
    write(line);
}

void Sink::write(std::string_view line) {
    if (!hasHandle()) {
        return;
    }
    std::lock_guard guard(lock_);
    if (written_ >= budgetBytes) {
        return;
    }
    const auto length = static_cast<std::int64_t>(line.size());
    if (budgetBytes - written_ < length) {
        written_ = budgetBytes; // stops for good, even if a shorter record would still fit
        return;
    }
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            written_ = budgetBytes;
            return;
        }
        done += static_cast<std::size_t>(n);
    }
    written_ += length;
}

Sink& sharedSink() {
    // The trace is one per process by design: records of every attachment share the file.
    static Sink sink([] {
        const char* path = std::getenv("NERIM_SCROLL_TRACE");
        return std::string_view(path ? path : "");
    }());
    return sink;
}

void record(Point point, const Fields& fields) {
    sharedSink().record(point, fields);
}

} // namespace nerim::NerimTerminalLatencyTrace
