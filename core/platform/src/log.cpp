/*
 * Sends log records to syslog, and trace lines to stderr when NERIM_TRACE is "1". A Logger adds
 * its category and hands the record to its sink. RateLimitedLogger sets a budget per time window
 * in front of a Logger and reports what it dropped with the next record it lets through. Its
 * counters are guarded by a mutex that is released before the record is written, so a slow sink
 * does not hold up the counting.
 */
#include <cstdio>
#include <cstdlib>
#include <string>

#include <syslog.h>

#include <core/platform/log.h>

namespace nerim {
namespace {

int syslogPriority(LogLevel level) {
    switch (level) {
    case LogLevel::debug:
        return LOG_DEBUG;
    case LogLevel::info:
        return LOG_INFO;
    case LogLevel::notice:
        return LOG_NOTICE;
    case LogLevel::error:
        return LOG_ERR;
    case LogLevel::fault:
        return LOG_CRIT;
    }
    return LOG_NOTICE;
}

class SystemLogSink final : public LogSink {
public:
    void write(LogLevel level, std::string_view subsystem, std::string_view category,
               std::string_view message) override {
        // "%s" with one preformatted string: outside text never becomes a format.
        std::string line;
        line.reserve(subsystem.size() + category.size() + message.size() + 4);
        line.append(subsystem).append("[").append(category).append("] ").append(message);
        syslog(LOG_USER | syslogPriority(level), "%s", line.c_str());
    }
};

} // namespace

std::shared_ptr<LogSink> systemLogSink() {
    static const auto sink = std::make_shared<SystemLogSink>();
    return sink;
}

Logger::Logger(std::string category, std::shared_ptr<LogSink> sink)
    : category_(std::move(category)), sink_(std::move(sink)) {}

void Logger::log(LogLevel level, std::string_view message) const {
    sink_->write(level, subsystem, category_, message);
}

bool coreTraceEnabled() {
    // The environment is read once, at the first call; later changes to the variable have no
    // effect.
    static const bool enabled = [] {
        const char* value = std::getenv("NERIM_TRACE");
        return value != nullptr && std::string_view(value) == "1";
    }();
    return enabled;
}

void coreTrace(std::string_view message) {
    if (!coreTraceEnabled()) {
        return;
    }
    std::string line;
    // 13 is the 12 characters of the prefix plus the newline.
    line.reserve(message.size() + 13);
    line.append("[NerimCore] ").append(message).append("\n");
    // One write per line, so that lines of several threads do not interleave.
    std::fwrite(line.data(), 1, line.size(), stderr);
}

RateLimitedLogger::RateLimitedLogger(Logger logger, const SuspendingClock& clock, LogRate rate)
    : logger_(std::move(logger)), clock_(clock), rate_(rate) {}

bool RateLimitedLogger::log(LogLevel level, std::string_view message) {
    std::uint64_t droppedBefore = 0;
    {
        std::lock_guard lock(mutex_);
        const auto now = clock_.now();
        // A window opens with a record, not on a fixed grid: the first record at least rate_.per
        // after windowStart_ starts the next one.
        if (!started_ || now - windowStart_ >= rate_.per) {
            started_ = true;
            windowStart_ = now;
            written_ = 0;
        }
        if (written_ >= rate_.messages) {
            ++dropped_;
            return false;
        }
        ++written_;
        // With a budget of 2, five records in one window give two written and three dropped; the
        // first of the next window then ends in "(3 similar records dropped)".
        droppedBefore = dropped_;
        dropped_ = 0;
    }
    if (droppedBefore == 0) {
        logger_.log(level, message);
    } else {
        std::string line(message);
        line.append(" (").append(std::to_string(droppedBefore)).append(" similar records dropped)");
        logger_.log(level, line);
    }
    return true;
}

} // namespace nerim
