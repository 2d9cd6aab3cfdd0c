#include "ssh_channel_opening.h"

#include <utility>

#include <core/ssh/nerim_ssh_error.h>

#include "ssh_channel_io.h"

namespace nerim::detail {

SSHChannelOpening::SSHChannelOpening(std::vector<Step> requests) {
    steps_.reserve(requests.size() + 1);
    steps_.emplace_back(&ssh_channel_open_session);
    for (auto& request : requests) {
        steps_.push_back(std::move(request));
    }
}

bool SSHChannelOpening::advance(ssh_channel channel, SteadyTime now,
                                std::chrono::steady_clock::duration stepTimeout) {
    while (!open()) {
        if (!channelRequestDone(channel, steps_[next_](channel))) {
            if (now >= deadline_) {
                throw NerimSSHError(NerimSSHError::Kind::timedOut);
            }
            return false;
        }
        ++next_;
        deadline_ = now + stepTimeout;
    }
    return true;
}

} // namespace nerim::detail
