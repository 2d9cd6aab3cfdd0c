/*
 * Lets one lease at a time hold a destination and queues the others in arrival order. A key in
 * held_ marks the destination as taken, even while its queue is empty. Destroying a lease calls
 * release, which resumes the oldest waiter or, with none left, erases the key.
 */
#include <ui/files/workspace/nerim_download_destinations.h>

namespace nerim {

NerimDownloadDestinations::Lease::~Lease() {
    if (auto owner = owner_.lock(); owner && !key_.empty()) {
        owner->release(key_);
    }
}

asio::awaitable<NerimDownloadDestinations::Lease>
NerimDownloadDestinations::acquire(std::string destination) {
    auto self = shared_from_this();
    auto found = self->held_.find(destination);
    if (found == self->held_.end()) {
        self->held_.emplace(destination, std::deque<std::shared_ptr<OneShotContinuation<void>>>{});
        co_return Lease(self, destination);
    }
    auto turn = OneShotContinuation<void>::make();
    found->second.push_back(turn);
    // The holder hands the destination over by resuming this wait.
    co_await turn->wait();
    co_return Lease(self, destination);
}

void NerimDownloadDestinations::release(const std::string& key) {
    auto found = held_.find(key);
    if (found == held_.end()) {
        return;
    }
    auto& waiters = found->second;
    while (!waiters.empty()) {
        auto next = std::move(waiters.front());
        waiters.pop_front();
        // A waiter whose resume() returns false is dropped and the next one is tried.
        if (next->resume()) {
            return; // handed over: the destination stays held
        }
    }
    held_.erase(found);
}

} // namespace nerim
