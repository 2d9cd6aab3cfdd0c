#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

#include <libssh/libssh.h>

namespace nerim::detail {

using SteadyTime = std::chrono::steady_clock::time_point;

// The steps that open a session channel: the open itself, then its requests (a pseudo-terminal
// and a shell, or a subsystem). Each step is a non-blocking libssh call, repeated until it
// answers, with a deadline of its own. On the connection thread.
class SSHChannelOpening {
public:
    // One step: a libssh call that answers SSH_OK, SSH_AGAIN while pending, or a failure.
    using Step = std::function<int(ssh_channel)>;

    // `requests` follow the open of `channel`, in order.
    SSHChannelOpening(ssh_channel channel, std::vector<Step> requests);

    bool open() const { return next_ == steps_.size(); }
    // When the step under way must have answered.
    SteadyTime deadline() const { return deadline_; }
    // Starts the first step, due by `deadline`.
    void start(SteadyTime deadline) { deadline_ = deadline; }

    // Repeats the pending step and runs the next ones as far as libssh answers now, each new
    // step due `stepTimeout` after `now`. True once the channel is open; throws a step's failure,
    // or NerimSSHError timedOut when the pending step is past its deadline.
    bool advance(SteadyTime now, std::chrono::steady_clock::duration stepTimeout);

private:
    ssh_channel channel_;
    std::vector<Step> steps_;
    std::size_t next_ = 0;
    SteadyTime deadline_{};
};

} // namespace nerim::detail
