/*
 * Replaces an owned descriptor, closing the old one unless negative.
 */
#include <unistd.h>

#include <terminal/process/unique_fd.h>

namespace brisel {

void UniqueFd::reset(int fd) noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
}

} // namespace brisel
