/*
 * Works through a list of non-blocking libssh steps, moving on when one succeeds and leaving a
 * pending one for the next call.
 */
#include "ssh_channel_opening.h"

#include <utility>

#include <core/ssh/nerim_ssh_error.h>

#include "ssh_channel_io.h"

namespace nerim::detail {

SSHChannelOpening::SSHChannelOpening(ssh_channel channel, std::vector<Step> requests)
    : channel_(channel) {
    steps_.reserve(requests.size() + 1);
    steps_.emplace_back(&ssh_channel_open_session);
    for (auto& request : requests) {
        steps_.push_back(std::move(request));
    }
}

bool SSHChannelOpening::advance(SteadyTime now, std::chrono::steady_clock::duration stepTimeout) {
    while (!open()) {
        if (!channelRequestDone(channel_, steps_[next_](channel_))) {
            // The deadline counts only after the step was tried, so an answer that came late but
            // before this call still succeeds.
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
