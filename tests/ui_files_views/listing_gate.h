#pragma once
// A gate on the test server's thread that holds its listing replies while closed.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <nerim/v1/request.pb.h>

namespace nerim::testing {

// Holds the server's listing replies while closed (the server thread waits, at most a minute).
class ListingGate {
public:
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            closed_ = false;
        }
        changed_.notify_all();
    }
    // Called on the server thread for every request.
    void pass(const v1::Request& request) {
        if (request.command_case() != v1::Request::kFileList) {
            return;
        }
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::minutes(1), [this] { return !closed_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool closed_ = false;
};

} // namespace nerim::testing
