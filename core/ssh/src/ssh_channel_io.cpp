/*
 * Wraps raw libssh channel calls so that failures become exceptions, while a full window or a
 * pending answer stays an ordinary return value.
 */
#include "ssh_channel_io.h"

#include <cstdint>

#include <core/ssh/nerim_ssh_error.h>

namespace nerim::detail {

void throwChannelFailure(ssh_channel channel) {
    throw NerimSSHLibraryError(ssh_get_error(ssh_channel_get_session(channel)));
}

bool channelRequestDone(ssh_channel channel, int rc) {
    if (rc == SSH_AGAIN) {
        return false;
    }
    if (rc != SSH_OK) {
        throwChannelFailure(channel);
    }
    return true;
}

std::size_t writeToChannel(ssh_channel channel, std::string_view bytes) {
    const int rc =
        ssh_channel_write(channel, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    if (rc == SSH_ERROR) {
        throwChannelFailure(channel);
    }
    return rc > 0 ? static_cast<std::size_t>(rc) : 0;
}

void closeChannel(ssh_channel channel, ssh_channel_callbacks callbacks) noexcept {
    // Callbacks go first, so that closing and freeing the channel cannot call back into an owner
    // that is letting go of it.
    ssh_remove_channel_callbacks(channel, callbacks);
    if (ssh_channel_is_open(channel)) {
        ssh_channel_close(channel);
    }
    ssh_channel_free(channel);
}

} // namespace nerim::detail
