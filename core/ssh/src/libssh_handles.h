#pragma once

#include <memory>

#include <libssh/libssh.h>

namespace nerim::detail {

// Owners of libssh objects. A session owns the socket given with SSH_OPTIONS_FD and its
// channels; free channels before the session.
struct SSHKeyDeleter {
    void operator()(ssh_key key) const noexcept { ssh_key_free(key); }
};
using SSHKeyHandle = std::unique_ptr<std::remove_pointer_t<ssh_key>, SSHKeyDeleter>;

struct SSHSessionDeleter {
    void operator()(ssh_session session) const noexcept { ssh_free(session); }
};
using SSHSessionHandle = std::unique_ptr<std::remove_pointer_t<ssh_session>, SSHSessionDeleter>;

struct SSHEventDeleter {
    void operator()(ssh_event event) const noexcept { ssh_event_free(event); }
};
using SSHEventHandle = std::unique_ptr<std::remove_pointer_t<ssh_event>, SSHEventDeleter>;

} // namespace nerim::detail
