#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/post.hpp>

#include <core/ssh/nerim_ssh_client.h>
#include <ui/model/nerim_host_workspace.h>

namespace nerim {

// Carries an SFTP transfer's progress from the connection's thread to the main executor
// without holding the transfer up: a report not yet delivered is replaced by a newer one, and
// finish() delivers the last one before the operation returns.
// Thread safety: report() from any thread; finish() and the handler on the main executor.
class CoalescedProgress : public std::enable_shared_from_this<CoalescedProgress> {
public:
    CoalescedProgress(asio::any_io_executor main, NerimHostWorkspace::TransferProgress handler)
        : main_(std::move(main)), handler_(std::move(handler)) {}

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
        deliver();
        std::lock_guard lock(mutex_);
        finished_ = true;
    }

private:
    void report(std::uint64_t done, std::uint64_t total) {
        {
            std::lock_guard lock(mutex_);
            pending_ = std::pair{done, total};
            if (posted_ || finished_) {
                return;
            }
            posted_ = true;
        }
        asio::post(main_, [self = shared_from_this()] { self->deliver(); });
    }

    void deliver() {
        std::optional<std::pair<std::uint64_t, std::uint64_t>> report;
        {
            std::lock_guard lock(mutex_);
            posted_ = false;
            if (finished_) {
                return;
            }
            report = std::exchange(pending_, std::nullopt);
        }
        if (report && handler_) {
            handler_(report->first, report->second);
        }
    }

    const asio::any_io_executor main_;
    const NerimHostWorkspace::TransferProgress handler_;
    std::mutex mutex_;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> pending_;
    bool posted_ = false;
    bool finished_ = false;
};

} // namespace nerim
