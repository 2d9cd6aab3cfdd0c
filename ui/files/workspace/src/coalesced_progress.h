#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/post.hpp>

#include <core/platform/clock.h>
#include <core/platform/task.h>
#include <core/ssh/nerim_ssh_client.h>
#include <ui/model/nerim_host_workspace.h>

namespace nerim {

// Carries an SFTP transfer's progress from the connection's thread to the main executor
// without holding the transfer up: a report not yet delivered is replaced by a newer one, and
// finish() delivers the last one before the operation returns. After a delivery the main
// executor is not woken again for `quietPeriod`: reports in between only replace each other, so a
// transfer of thousands of blocks wakes it a few dozen times a second, not once per block.
// Thread safety: report() from any thread; finish(), the handler and the pause on the main
// executor.
class CoalescedProgress : public std::enable_shared_from_this<CoalescedProgress> {
public:
    // `clock` times the pause (none: no pause); it outlives the transfer.
    CoalescedProgress(asio::any_io_executor main, const ContinuousClock* clock,
                      NerimHostWorkspace::TransferProgress handler)
        : main_(std::move(main)), clock_(clock), handler_(std::move(handler)) {}

    NerimSFTPProgress reporter() {
        if (!handler_) {
            return {};
        }
        return [self = shared_from_this()](std::uint64_t done, std::uint64_t total) {
            self->report(done, total);
        };
    }

    // Main executor, after the transfer returned or failed.
    void finish() {
        pause_.cancel();
        deliver();
        std::lock_guard lock(mutex_);
        finished_ = true;
    }

private:
    static constexpr std::chrono::milliseconds quietPeriod{16};

    void report(std::uint64_t done, std::uint64_t total) {
        {
            std::lock_guard lock(mutex_);
            pending_ = std::pair{done, total};
            if (scheduled_ || finished_) {
                return;
            }
            scheduled_ = true;
        }
        asio::post(main_, [self = shared_from_this()] { self->deliverAndPause(); });
    }

    // Main executor.
    void deliverAndPause() {
        if (!deliver()) {
            return;
        }
        if (!clock_) {
            std::lock_guard lock(mutex_);
            scheduled_ = false;
            return;
        }
        auto wait = [self = shared_from_this()]() -> asio::awaitable<void> {
            co_await self->clock_->sleep(quietPeriod);
            self->resume();
        };
        pause_ = Task<void>::spawn(main_, std::move(wait));
    }

    // Main executor, when the pause is over: what came meanwhile is delivered now; with
    // nothing pending the next report wakes the main executor again.
    void resume() {
        {
            std::lock_guard lock(mutex_);
            if (finished_) {
                return;
            }
            if (!pending_) {
                scheduled_ = false;
                return;
            }
        }
        deliverAndPause();
    }

    // Main executor. False once finished.
    bool deliver() {
        std::optional<std::pair<std::uint64_t, std::uint64_t>> report;
        {
            std::lock_guard lock(mutex_);
            if (finished_) {
                return false;
            }
            report = std::exchange(pending_, std::nullopt);
        }
        if (report && handler_) {
            handler_(report->first, report->second);
        }
        return true;
    }

    const asio::any_io_executor main_;
    const ContinuousClock* const clock_;
    const NerimHostWorkspace::TransferProgress handler_;
    Task<void> pause_; // main executor only
    std::mutex mutex_;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> pending_;
    bool scheduled_ = false; // a delivery is posted or the pause after one runs
    bool finished_ = false;
};

} // namespace nerim
