#pragma once
// The time of the first paint of a widget after it is armed, read on the caller's clock: what a
// "click to painted frame" benchmark measures. Threads: the GUI thread.
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "turn_until.h"

namespace nerim::bench {

class FirstPaint : public QObject {
public:
    // With `ready`, only a paint that finds it true counts (a page that paints before its
    // content has arrived).
    void arm(QWidget& widget, const QElapsedTimer& clock, std::function<bool()> ready = {}) {
        disarm();
        widget_ = &widget;
        clock_ = &clock;
        ready_ = std::move(ready);
        paintedAt_.reset();
        widget.installEventFilter(this);
    }
    void disarm() {
        if (widget_ != nullptr) {
            widget_->removeEventFilter(this);
            widget_ = nullptr;
        }
    }
    // Nanoseconds on the clock.
    const std::optional<qint64>& paintedAt() const { return paintedAt_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == widget_ && event->type() == QEvent::Paint && !paintedAt_ &&
            (!ready_ || ready_())) {
            paintedAt_ = clock_->nsecsElapsed();
        }
        return false;
    }

private:
    QWidget* widget_ = nullptr;
    const QElapsedTimer* clock_ = nullptr;
    std::function<bool()> ready_;
    std::optional<qint64> paintedAt_;
};

// Waits up to 10 s for the armed widget's paint, disarms, and records the time to it as the
// iteration's (and in `milliseconds`); false, with the benchmark marked failed, when none came.
inline bool recordFirstPaint(benchmark::State& state, FirstPaint& paint,
                             std::vector<double>& milliseconds) {
    const bool painted = turnUntil([&] { return paint.paintedAt().has_value(); }, 10'000);
    paint.disarm();
    if (!painted) {
        state.SkipWithError("no painted frame within 10 s");
        return false;
    }
    const double seconds = static_cast<double>(*paint.paintedAt()) / 1e9;
    state.SetIterationTime(seconds);
    milliseconds.push_back(seconds * 1e3);
    return true;
}

} // namespace nerim::bench
