#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <core/platform/clock.h>

namespace nerim {

enum class LogLevel { debug, info, notice, error, fault };

// Where log records go. The standard sink is the system log (syslog, read with journalctl);
// tests may capture records with a sink of their own.
// Thread safety: write() may be called from any thread.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(LogLevel level, std::string_view subsystem, std::string_view category,
                       std::string_view message) = 0;
};

std::shared_ptr<LogSink> systemLogSink();

// A log category of the subsystem "app.nerim-shell" (the unified log's subsystem and category).
// Thread safety: immutable; any thread may log.
class Logger {
public:
    static constexpr std::string_view subsystem = "app.nerim-shell";

    explicit Logger(std::string category, std::shared_ptr<LogSink> sink = systemLogSink());

    const std::string& category() const { return category_; }
    void log(LogLevel level, std::string_view message) const;

private:
    std::string category_;
    std::shared_ptr<LogSink> sink_;
};

// The core's trace: "[NerimCore] " lines on standard error, written only when the environment
// variable NERIM_TRACE is "1" (read once, at the first trace).
bool coreTraceEnabled();
void coreTrace(std::string_view message);

struct LogRate {
    std::uint32_t messages;       // at most this many records...
    std::chrono::nanoseconds per; // ...in each window of this length
};

// A logger for diagnostics that outside input can trigger (a peer that sends bad data over and
// over), so that it cannot flood the log: past the rate, records are counted and dropped, and the
// first record of a later window says how many were dropped.
// Thread safety: lock-guarded; any thread may log.
class RateLimitedLogger {
public:
    RateLimitedLogger(Logger logger, const SuspendingClock& clock, LogRate rate);

    // Returns true when the record was written, false when it was dropped.
    bool log(LogLevel level, std::string_view message);

private:
    Logger logger_;
    const SuspendingClock& clock_;
    LogRate rate_;
    std::mutex mutex_;
    SuspendingInstant windowStart_;
    std::uint32_t written_ = 0;
    std::uint64_t dropped_ = 0;
    bool started_ = false;
};

} // namespace nerim
