/*
 * Handles the local disk side of a download. Two side files are named by adding suffixes to the
 * destination: one holds the bytes received so far, the other the snapshot they belong to, and
 * openPartialFile compares the latter with the requested snapshot to decide whether the former can
 * be resumed. The descriptor it returns carries the lock and serves writeAt and synchronise, while
 * setPermissions and placeFile work by path.
 */
#include "local_download_files.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <core/platform/replace_file.h>
#include <ui/files/workspace/local_download_names.h>

namespace nerim {

namespace {

// The default argument reads errno at the call, so nothing may run between the failing system call
// and fail; callers holding another code pass it themselves.
[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int error = errno) {
    throw std::filesystem::filesystem_error(what, path,
                                            std::error_code(error, std::generic_category()));
}

constexpr std::string_view partialSuffix = ".nerim-part";
constexpr std::string_view companionSuffix = ".nerim-part.snapshot";
constexpr std::string_view temporarySuffix = ".XXXXXX";
// The longest suffix made here belongs to the companion's own temporary file: 20 + 7 = 27 bytes.
static_assert(companionSuffix.size() + temporarySuffix.size() == downloadSideFileSuffixBytes);

// Appends to the whole path, so "a/b.txt" becomes "a/b.txt.nerim-part" in the same folder; a
// rename cannot cross file systems.
std::filesystem::path withSuffix(const std::filesystem::path& path, std::string_view suffix) {
    auto text = path.native();
    text += suffix;
    return text;
}

// The process's file-creation mask, read without changing it.
std::uint32_t processUmask() {
    // umask() can report the mask only by setting a new one, which other threads creating files
    // would pick up.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            // The value is octal text: "0022" parses to 18, which is 022.
            return static_cast<std::uint32_t>(std::stoul(line.substr(6), nullptr, 8));
        }
    }
    return 022;
}

// A companion that is missing or cannot be read counts as a mismatch, so the caller drops the
// partial data instead of resuming it.
bool companionNames(const std::filesystem::path& companion, const std::string& snapshot) {
    std::ifstream in(companion, std::ios::binary);
    if (!in) {
        return false;
    }
    std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return !in.bad() && content == snapshot;
}

} // namespace

std::filesystem::path partialFileOf(const std::filesystem::path& destination) {
    return withSuffix(destination, partialSuffix);
}

std::filesystem::path snapshotCompanionOf(const std::filesystem::path& destination) {
    return withSuffix(destination, companionSuffix);
}

std::filesystem::path sftpTemporaryOf(const std::filesystem::path& destination) {
    return withSuffix(destination, ".sftp-part");
}

OpenedPartialFile openPartialFile(const std::filesystem::path& destination,
                                  const std::string& snapshot, std::uint64_t size) {
    if (destination.has_parent_path()) {
        std::filesystem::create_directories(destination.parent_path());
    }
    const auto partial = partialFileOf(destination);
    const auto companion = snapshotCompanionOf(destination);
    if (!companionNames(companion, snapshot)) {
        // Must come before the companion is rewritten: stopping between the two in the other order
        // would leave old bytes labelled with the new snapshot.
        removeQuietly(partial);
    }
    writeAtomically(companion, snapshot);
    // Without O_TRUNC the bytes to resume from survive the open; O_NOFOLLOW refuses a symbolic
    // link as the last component.
    UniqueFd file(
        ::open(partial.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
    if (file.get() < 0) {
        fail("cannot open the partial file", partial);
    }
    // Data to resume from is this user's own file, with no other name: never a device, a pipe
    // or a hard link someone placed under that name.
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        fail("cannot read the partial file's attributes", partial);
    }
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_nlink != 1) {
        fail("the partial file is not this user's own", partial, EPERM);
    }
    // The lock lasts as long as the open file, so it travels with the returned descriptor. The
    // length is measured only once it is held.
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
        fail("the partial file is in use by another download", partial);
    }
    const auto end = ::lseek(file.get(), 0, SEEK_END);
    if (end < 0) {
        fail("cannot seek in the partial file", partial);
    }
    auto offset = static_cast<std::uint64_t>(end);
    // With a size of 100, a file of 40 bytes resumes at 40 and one of 100 has nothing left to
    // fetch, but one of 120 cannot be a prefix and restarts at 0.
    if (size < offset) {
        if (::ftruncate(file.get(), 0) != 0) {
            fail("cannot truncate the partial file", partial);
        }
        offset = 0;
    }
    return {std::move(file), offset};
}

void writeAt(const UniqueFd& file, std::uint64_t offset, std::string_view data,
             const std::filesystem::path& path) {
    while (!data.empty()) {
        const auto written =
            ::pwrite(file.get(), data.data(), data.size(), static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("cannot write the partial file", path);
        }
        // pwrite may take less than it was given: if 4 of 10 bytes go in at offset 100, the next
        // round writes 6 at 104.
        data.remove_prefix(static_cast<std::size_t>(written));
        offset += static_cast<std::uint64_t>(written);
    }
}

void synchronise(const UniqueFd& file, const std::filesystem::path& path) {
    if (::fsync(file.get()) != 0) {
        fail("cannot synchronise the file", path);
    }
}

void writeAtomically(const std::filesystem::path& path, std::string_view bytes) {
    using Step = FileReplaceFailure::Step;
    const auto failure = replaceFile(path, bytes, withSuffix(path, temporarySuffix).native());
    if (!failure) {
        return;
    }
    switch (failure->step) {
    case Step::create:
    case Step::permissions:
        fail("cannot create a temporary file", path, failure->error);
    case Step::write:
        fail("cannot write the partial file", failure->temporary, failure->error);
    case Step::synchronise:
    case Step::close:
        fail("cannot synchronise the file", failure->temporary, failure->error);
    case Step::rename:
        break;
    }
    fail("cannot move the temporary file into place", path, failure->error);
}

std::uint32_t downloadedFileMode(std::uint32_t remoteMode) {
    // Remote 0775 under umask 022 gives 0664, then 0644; set-id and sticky bits go too.
    return remoteMode & 0666u & ~processUmask();
}

void setPermissions(const std::filesystem::path& path, std::uint32_t mode) {
    if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) {
        fail("cannot set the file's permissions", path);
    }
}

void placeFile(const std::filesystem::path& from, const std::filesystem::path& to, bool replacing) {
    if (replacing) {
        if (::rename(from.c_str(), to.c_str()) != 0) {
            fail("cannot move the file into place", to);
        }
        return;
    }
    // The check for a taken name and the move are one step, so a file appearing meanwhile is not
    // overwritten.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        fail("cannot move the file into place", to);
    }
    // A file system without the exclusive rename: a hard link fails the same way on a taken name.
    if (::link(from.c_str(), to.c_str()) != 0) {
        fail("cannot move the file into place", to);
    }
    removeQuietly(from);
}

void removeQuietly(const std::filesystem::path& path) noexcept {
    ::unlink(path.c_str());
}

} // namespace nerim
