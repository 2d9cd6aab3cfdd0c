#include "key_file.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <core/identity/nerim_identity_import_error.h>

namespace nerim::hosts {
namespace {

// The system's error with the file it is about, for the text the user reads.
[[noreturn]] void failReading(const std::filesystem::path& file) {
    throw std::filesystem::filesystem_error("cannot read the key file", file,
                                            std::error_code(errno, std::generic_category()));
}

class OpenFile {
public:
    explicit OpenFile(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)) {
        if (fd_ < 0) {
            failReading(path);
        }
    }
    ~OpenFile() { ::close(fd_); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

[[noreturn]] void refuseSize() {
    throw NerimIdentityImportError(NerimIdentityImportError::Kind::unsupportedFormat);
}

} // namespace

std::vector<std::uint8_t> readKeyFile(const std::filesystem::path& file, std::size_t limit) {
    const OpenFile open(file);
    struct stat status {};
    if (::fstat(open.fd(), &status) != 0) {
        failReading(file);
    }
    if (S_ISREG(status.st_mode) && std::size_t(status.st_size) > limit) {
        refuseSize();
    }
    // A file that grows while it is read, or one without a size (a pipe), stops at the limit.
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[16384];
    for (;;) {
        const auto got = ::read(open.fd(), chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            failReading(file);
        }
        if (got == 0) {
            return bytes;
        }
        if (bytes.size() + std::size_t(got) > limit) {
            refuseSize();
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
}

} // namespace nerim::hosts
