#pragma once

#include <cstddef>
#include <string_view>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

namespace nerim::detail {

// The steps the shell and SFTP channels share, on the connection thread.

// Throws the session's last libssh error as NerimSSHLibraryError.
[[noreturn]] void throwChannelFailure(ssh_channel channel);

// One answer of a non-blocking open or request call: false while it is still pending (SSH_AGAIN),
// true once it succeeded; throws its failure.
bool channelRequestDone(ssh_channel channel, int rc);

// Writes what the channel's window takes of `bytes` and returns how much that was (0 when the
// window is full); throws libssh's failure.
std::size_t writeToChannel(ssh_channel channel, std::string_view bytes);

// Detaches the callbacks, closes the channel if it is still open and frees it.
void closeChannel(ssh_channel channel, ssh_channel_callbacks callbacks) noexcept;

} // namespace nerim::detail
