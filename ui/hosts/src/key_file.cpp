#include "key_file.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <base/unique_fd.h>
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

// The key file, open for reading; a failure to open throws its reading failure.
UniqueFd openForReading(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        failReading(path);
    }
    return fd;
}

[[noreturn]] void refuseSize() {
    throw NerimIdentityImportError(NerimIdentityImportError::Kind::unsupportedFormat);
}

} // namespace

std::vector<std::uint8_t> readKeyFile(const std::filesystem::path& file, std::size_t limit) {
    const UniqueFd open = openForReading(file);
    struct stat status {};
    if (::fstat(open.get(), &status) != 0) {
        failReading(file);
    }
    if (S_ISREG(status.st_mode) && std::size_t(status.st_size) > limit) {
        refuseSize();
    }
    // A file that grows while it is read, or one without a size (a pipe), stops at the limit.
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[16384];
    for (;;) {
        const auto got = ::read(open.get(), chunk, sizeof chunk);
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
