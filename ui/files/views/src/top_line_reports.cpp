/*
 * Works with two single-shot timers around one pending slot: a change that comes while the
 * interval runs waits there, a newer one replaces it, and whichever timer fires first hands it on.
 */
#include "top_line_reports.h"

namespace nerim {

NerimTopLineReports::NerimTopLineReports(std::int64_t stored,
                                         std::function<void(std::int64_t)> store, QObject* parent)
    : QObject(parent), store_(std::move(store)), stored_(stored) {
    interval_.setSingleShot(true);
    interval_.setInterval(intervalMs);
    settle_.setSingleShot(true);
    settle_.setInterval(settleMs);
    connect(&interval_, &QTimer::timeout, this, [this] {
        if (pending_) {
            flush();
        }
    });
    connect(&settle_, &QTimer::timeout, this, [this] { flush(); });
}

void NerimTopLineReports::changed(std::int64_t line) {
    // Restarted by each change, so it fires only after settleMs without one.
    settle_.start();
    if (interval_.isActive()) {
        pending_ = line;
        return;
    }
    pending_.reset();
    report(line);
}

void NerimTopLineReports::flush() {
    if (const auto line = std::exchange(pending_, std::nullopt)) {
        report(*line);
    }
}

void NerimTopLineReports::report(std::int64_t line) {
    // Starts before the comparison, so an unchanged line opens an interval too.
    interval_.start();
    if (line == stored_) {
        return;
    }
    stored_ = line;
    if (store_) {
        store_(line);
    }
}

} // namespace nerim
