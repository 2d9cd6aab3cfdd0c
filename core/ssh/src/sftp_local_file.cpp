/*
 * Wraps a POSIX file descriptor for blocking reads and writes at explicit offsets. Opening either
 * yields a valid descriptor or throws, and the object owns that descriptor until close() or
 * destruction. Offsets are passed with each call, so no shared file position is involved.
 */
#include "sftp_local_file.h"

#include <cerrno>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nerim::detail {
namespace {

[[noreturn]] void throwFileError(const char* what, const std::filesystem::path& path, int code) {
    throw std::filesystem::filesystem_error(what, path,
                                            std::error_code(code, std::generic_category()));
}

int openOrThrow(const std::filesystem::path& path, int flags) {
    // O_CLOEXEC keeps the descriptor out of programs started by this process. The mode matters
    // only when O_CREAT is given, and the umask narrows it.
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0) {
        throwFileError("cannot open file", path, errno);
    }
    return fd;
}

} // namespace

SFTPLocalFile SFTPLocalFile::openForReading(const std::filesystem::path& path) {
    return SFTPLocalFile(path, openOrThrow(path, O_RDONLY));
}

SFTPLocalFile SFTPLocalFile::create(const std::filesystem::path& path) {
    // A new file in place of whatever has the name: a link planted there is removed, never
    // followed, and one planted between the two steps makes the open fail.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        throwFileError("cannot replace file", path, errno);
    }
    return SFTPLocalFile(path, openOrThrow(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW));
}

// The source is left with -1, so its destructor does not close the descriptor now owned here.
SFTPLocalFile::SFTPLocalFile(SFTPLocalFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

SFTPLocalFile::~SFTPLocalFile() {
    close();
}

void SFTPLocalFile::close() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        // Makes a second close harmless, such as the destructor's after an explicit one; the
        // number may by then belong to another file.
        fd_ = -1;
    }
}

// Reads errno, so it must be called directly after the failed system call.
void SFTPLocalFile::fail(const char* what) const {
    throwFileError(what, path_, errno);
}

std::uint64_t SFTPLocalFile::size() const {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
        fail("cannot read file attributes");
    }
    return static_cast<std::uint64_t>(info.st_size);
}

std::string SFTPLocalFile::readAt(std::uint64_t offset, std::size_t count) const {
    std::string bytes(count, '\0');
    std::size_t got = 0;
    // pread may return less than asked, so it is repeated until the count is reached or it returns
    // 0. Asking for 100 bytes where 40 are left gets 40, then 0, and the string shrinks to 40.
    while (got < count) {
        const auto n =
            ::pread(fd_, bytes.data() + got, count - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("cannot read file");
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

void SFTPLocalFile::writeAt(std::uint64_t offset, std::string_view bytes) const {
    std::size_t put = 0;
    while (put < bytes.size()) {
        const auto n =
            ::pwrite(fd_, bytes.data() + put, bytes.size() - put, static_cast<off_t>(offset + put));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("cannot write file");
        }
        // A partial write moves on by what was accepted, and the next pass writes the rest behind
        // it.
        put += static_cast<std::size_t>(n);
    }
}

} // namespace nerim::detail
