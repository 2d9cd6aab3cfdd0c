// Input sent in order, the viewport measurement and its publication.
#include <limits>

#include <core/platform/cancellation.h>
#include <core/streaming/terminal_latency_trace.h>
#include <ui/bridge/nerim_terminal_bridge.h>

namespace nerim {

namespace {

// Pixel sizes at or above this are not sent (they would not fit the wire's 16-bit fields).
constexpr std::int64_t pixelLimit = 65'536;

} // namespace

// Queues input as a chain of tasks: each one joins the tail it found and becomes the new tail. For
// inputs A, B and C, C waits for B and B for A, so the bytes leave in the order typed.
void NerimTerminalBridge::send(brisel::TerminalView&, brisel::ByteSpan bytes) {
    // Copied because the span does not own its bytes and the task runs after this call has
    // returned.
    std::string data(bytes.begin(), bytes.end());
    // Counts the input being queued as well, so the first one is traced with depth 1; sendInOrder
    // takes it off again at its end.
    ++pendingInputSends_;
    NerimTerminalLatencyTrace::record(NerimTerminalLatencyTrace::Point::inputQueued,
                                      {.id = attachment_->latencyTraceID(),
                                       .bytes = static_cast<std::int64_t>(data.size()),
                                       .depth = pendingInputSends_});
    inputSendTail_ =
        Task<void>::spawn(executor_, [weak = weak_from_this(), previous = inputSendTail_,
                                      generation = attachmentGeneration_, attachment = attachment_,
                                      data = std::move(data)]() mutable {
            return sendInOrder(weak, std::move(previous), generation, attachment, std::move(data));
        });
}

asio::awaitable<void> NerimTerminalBridge::sendInOrder(
    std::weak_ptr<NerimTerminalBridge> weak, Task<void> previous, std::int64_t generation,
    std::shared_ptr<NerimTerminalAttaching> attachment, std::string bytes) {
    if (previous) {
        co_await previous.join();
    }
    // Asked after the wait for the earlier input, as cancellation or a new bind may have come in
    // meanwhile. The lock below ends with its if statement, so the bridge is not kept alive during
    // the send.
    const bool cancelled = co_await isTaskCancelled();
    bool due = false;
    if (auto bridge = weak.lock(); bridge && !cancelled) {
        // Input typed for an earlier attachment is dropped, not sent to the new one.
        due = bridge->attachmentGeneration_ == generation;
    }
    if (due) {
        std::exception_ptr failure;
        try {
            co_await attachment->send(std::move(bytes));
        } catch (const CancellationError&) {
            // the bridge ended
        } catch (...) {
            failure = std::current_exception();
        }
        if (auto bridge = weak.lock();
            failure && bridge && bridge->attachmentGeneration_ == generation) {
            bridge->reportFailure(failure, FailureKind::transport);
        }
    }
    // Runs whether the input was sent, dropped or failed, so that the count matches the inputs
    // still in the chain.
    if (auto bridge = weak.lock()) {
        --bridge->pendingInputSends_;
    }
}

// Turns a size in cells into a measurement for the authority and publishes what it returns. A size
// without at least one column and one row is ignored.
void NerimTerminalBridge::sizeChanged(brisel::TerminalView&, int cols, int rows) {
    if (cols < 1 || rows < 1) {
        return;
    }
    const auto [cellWidth, cellHeight] = view_->cellPixelSize();
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    // Cells of 10 by 20 pixels at 80 columns and 24 rows give 800 by 480. At 7,000 columns the
    // width would be 70,000, over the limit, so both values go out as 0, never just one; the same
    // happens when the cell size is below 1. The products are formed in 64 bits so that they
    // cannot overflow an int.
    if (cellWidth >= 1 && cellHeight >= 1) {
        pixelWidth = std::int64_t{cellWidth} * cols;
        pixelHeight = std::int64_t{cellHeight} * rows;
        if (pixelWidth >= pixelLimit || pixelHeight >= pixelLimit) {
            pixelWidth = 0;
            pixelHeight = 0;
        }
    }
    const auto publication = viewportAuthority_.update(rows, cols, pixelWidth, pixelHeight);
    if (!publication || leaseReadOnly_) {
        return; // a read-only lease still advances the authority
    }
    publishViewport(*publication);
}

// Visible counts only together with mounted: an unmounted view reported as visible is stored as
// not visible. On becoming visible, the emulator's present size goes through sizeChanged again.
void NerimTerminalBridge::handleLifecycleChange(bool mounted, bool visible) {
    viewportAuthority_.isMounted = mounted;
    viewportAuthority_.isVisible = mounted && visible;
    if (viewportAuthority_.isVisible) {
        const brisel::Terminal& emulator = view_->emulator();
        sizeChanged(*view_, static_cast<int>(emulator.cols()), static_cast<int>(emulator.rows()));
    }
}

void NerimTerminalBridge::publishViewport(const NerimTerminalViewportPublication& publication) {
    if (!viewportAuthority_.isCurrent(publication)) {
        return; // overtaken by a newer measurement
    }
    const NerimTerminalViewportMeasurement& m = publication.measurement;
    const NerimTerminalSize size{
        static_cast<std::uint32_t>(m.rows), static_cast<std::uint32_t>(m.columns),
        static_cast<std::uint32_t>(m.pixelWidth), static_cast<std::uint32_t>(m.pixelHeight)};
    // Unlike input, a resize does not join the one before it. The attachment and generation are
    // captured now, so a later bind cannot redirect this size to its own attachment.
    lastPublication_ =
        Task<void>::spawn(executor_, [weak = weak_from_this(), attachment = attachment_,
                                      generation = attachmentGeneration_, size, publication] {
            return sendResize(weak, attachment, generation, size, publication);
        });
}

// Holds the bridge weakly during the call and locks it only to report. A failure is reported only
// if the generation and the publication are both still current.
asio::awaitable<void> NerimTerminalBridge::sendResize(
    std::weak_ptr<NerimTerminalBridge> weak, std::shared_ptr<NerimTerminalAttaching> attachment,
    std::int64_t generation, NerimTerminalSize size, NerimTerminalViewportPublication publication) {
    std::exception_ptr failure;
    try {
        co_await attachment->resize(size);
    } catch (const CancellationError&) {
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    auto bridge = weak.lock();
    // A failure of a publication since overtaken is of no interest.
    if (failure && bridge && bridge->attachmentGeneration_ == generation &&
        bridge->viewportAuthority_.isCurrent(publication)) {
        bridge->reportFailure(failure, FailureKind::transport);
    }
}

} // namespace nerim
