#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <optional>

namespace nerim {

// Passes a changing top line on to its store without saving on every scroll step: the first
// change at once, then at most one report per interval while the line keeps changing, and the
// last value as soon as the line stays put for the settle time or the owner flushes. A value
// equal to the last one stored is not reported again.
// Owning thread: the GUI thread.
class NerimTopLineReports : public QObject {
public:
    static constexpr int intervalMs = 250;
    static constexpr int settleMs = 100;

    NerimTopLineReports(std::int64_t stored, std::function<void(std::int64_t)> store,
                        QObject* parent = nullptr);

    void changed(std::int64_t line);
    // Reports the pending value now, if any.
    void flush();

private:
    void report(std::int64_t line);

    std::function<void(std::int64_t)> store_;
    std::int64_t stored_;
    std::optional<std::int64_t> pending_;
    QTimer interval_;
    QTimer settle_;
};

} // namespace nerim
