#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include <core/platform/one_shot_continuation.h>

namespace nerim {

// Keeps downloads to one destination apart: they share the partial file and its companion, so
// a second one waits until the first has finished.
// Owning executor: the workspace's main executor; every member is called there.
class NerimDownloadDestinations : public std::enable_shared_from_this<NerimDownloadDestinations> {
public:
    // Held for the whole download; releasing it lets the next waiter go.
    class Lease {
    public:
        Lease(std::weak_ptr<NerimDownloadDestinations> owner, std::string key)
            : owner_(std::move(owner)), key_(std::move(key)) {}
        Lease(Lease&& other) noexcept = default;
        Lease& operator=(Lease&&) = delete;
        Lease(const Lease&) = delete;
        ~Lease();

    private:
        std::weak_ptr<NerimDownloadDestinations> owner_;
        std::string key_;
    };

    // Waits until no other download holds `destination`; CancellationError when the task is
    // cancelled meanwhile.
    asio::awaitable<Lease> acquire(std::string destination);
    bool isHeld(const std::string& destination) const { return held_.contains(destination); }

private:
    void release(const std::string& key);

    // For each held destination, the downloads waiting for it, in arrival order.
    std::map<std::string, std::deque<std::shared_ptr<OneShotContinuation<void>>>> held_;
};

} // namespace nerim
