#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <support/nerim_test_server.h>

namespace nerim::test {

// TCP forwarding to loopback targets (see ForwardingPlan in the server's header).
// Threads: the handler, the client's frames and the acknowledgements come on the server
// thread; each forward runs a pump thread (connect, the reply, target to client) and a writer
// thread (client to target). `mutex_` guards the records, the plan and the forward list; each
// forward guards its own queue.
class ForwardingService {
public:
    explicit ForwardingService(ForwardingPlan plan);
    // Closes every target connection and joins every thread.
    ~ForwardingService();
    ForwardingService(const ForwardingService&) = delete;
    ForwardingService& operator=(const ForwardingService&) = delete;

    // `reset` resets one stream of the server, from any thread.
    void registerHandler(NerimTestServer& server,
                         std::function<void(TestStreamId, std::uint64_t)> reset);
    // Server thread: the client acknowledged a stream's bytes up to `offset`.
    void acknowledged(TestStreamId stream, std::uint64_t offset);

    void setPlan(ForwardingPlan plan);
    bool recordsFrames() const;
    std::vector<ForwardRecord> forwards() const;
    bool waitFor(const std::function<bool(const std::vector<ForwardRecord>&)>& done,
                 std::chrono::milliseconds timeout) const;

private:
    struct Forward;

    void open(RequestContext& context);
    void pump(const std::shared_ptr<Forward>& forward);
    void copyToTarget(const std::shared_ptr<Forward>& forward);
    void copyToClient(const std::shared_ptr<Forward>& forward, ForwardFault fault);
    // Changes the forward's record under the lock and wakes the waiters.
    void update(const std::shared_ptr<Forward>& forward,
                const std::function<void(ForwardRecord&)>& change);

    std::function<void(TestStreamId, std::uint64_t)> reset_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    ForwardingPlan plan_;
    std::vector<std::shared_ptr<Forward>> forwards_;
};

} // namespace nerim::test
