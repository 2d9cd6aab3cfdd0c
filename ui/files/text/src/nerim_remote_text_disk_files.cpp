/*
 * File system layer of the remote text cache: it chooses the folders, maps a host and remote path
 * to file names, and reads, replaces and removes the files. Asking for a cache path also creates
 * and checks its folders, so even a lookup can throw. Failures in folder setup and writing are
 * thrown as filesystem_error, bounded reads return none, and removals ignore errors.
 */
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <base/unique_fd.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <core/platform/replace_file.h>
#include <core/platform/user_folders.h>
#include <protocol/sha256.h>
#include <ui/files/text/nerim_remote_text_cache_error.h>
#include <ui/files/text/nerim_remote_text_disk.h>

namespace nerim {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void failWith(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Makes `folder` with mode 0700 when missing. An existing one is used only when it is a folder
// of this user that no one else may write to (another local user may have made it first, in a
// shared temporary folder); it is then made 0700.
void makePrivateFolder(const fs::path& folder) {
    // Trying mkdir first, rather than testing for the folder, leaves no gap in which another
    // process could create it unnoticed.
    if (::mkdir(folder.c_str(), 0700) == 0) {
        return;
    }
    if (errno != EEXIST) {
        failWith("cannot create folder", folder, errno);
    }
    struct stat info {};
    // lstat does not follow a symbolic link, so a link under this name fails the S_ISDIR test
    // instead of leading to another folder.
    if (::lstat(folder.c_str(), &info) != 0) {
        failWith("cannot read folder", folder, errno);
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 022) != 0) {
        failWith("folder is not private to this user", folder, EPERM);
    }
    // Access that only lets others read or enter is taken away rather than refused: 0755 passes
    // the test above, as 0755 & 022 is 0, and becomes 0700. 0775 leaves 020 and has already been
    // refused.
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
        failWith("cannot make folder private", folder, errno);
    }
}

// Makes each of `parts` under `base` (created as needed, default mode) with mode 0700.
fs::path privateFolders(const fs::path& base, std::initializer_list<std::string> parts) {
    fs::create_directories(base);
    auto folder = base;
    for (const auto& part : parts) {
        // Goes from the outside in, so each folder is known to be private before anything is made
        // inside it.
        folder /= part;
        makePrivateFolder(folder);
    }
    return folder;
}

const char* hexDigits = "0123456789abcdef";

} // namespace

NerimRemoteTextFolders NerimRemoteTextFolders::fromEnvironment() {
    NerimRemoteTextFolders folders;
    folders.caches = userCachesFolder() / "nerim-shell";
    if (const auto runtime = userRuntimeFolder()) {
        folders.runtime = *runtime / "nerim-shell" / "remote-text";
    } else {
        // The temporary folder may be shared, so the user id is part of the name; with a common
        // name the second user would fail the ownership check in makePrivateFolder.
        folders.runtime = fs::temp_directory_path() /
                          ("nerim-shell-" + std::to_string(::getuid())) / "remote-text";
    }
    return folders;
}

fs::path remoteTextCacheDirectory(const NerimRemoteTextFolders& folders, const UUID& hostID) {
    // The last part of folders.caches is made private as well; only the folders above it get the
    // default mode.
    return privateFolders(folders.caches.parent_path(), {folders.caches.filename().string(),
                                                         "RemoteTextV2", hostID.lowercaseString()});
}

fs::path remoteTextDownloadFolder(const NerimRemoteTextFolders& folders) {
    const auto parent = folders.runtime.parent_path();
    // The last two parts of the runtime path are made private. For
    // /tmp/nerim-shell-1000/remote-text the base is /tmp, and both folders below it are checked.
    return privateFolders(parent.parent_path(),
                          {parent.filename().string(), folders.runtime.filename().string()});
}

std::string remoteTextCacheBaseName(std::string_view remotePath) {
    // The hash gives a name of fixed length without slashes, whatever the remote path contains.
    const auto digest = sha256(remotePath);
    std::string name;
    name.reserve(digest.size() * 2);
    for (const auto byte : digest) {
        // A negative char would index before the start of hexDigits, hence the unsigned value. The
        // byte 0xA7 gives "a7", high half first.
        const auto value = static_cast<unsigned char>(byte);
        name += hexDigits[value >> 4];
        name += hexDigits[value & 0xF];
    }
    return name;
}

NerimRemoteTextCacheFiles remoteTextCacheFiles(const NerimRemoteTextFolders& folders,
                                               const UUID& hostID, std::string_view remotePath) {
    const auto folder = remoteTextCacheDirectory(folders, hostID);
    const auto base = remoteTextCacheBaseName(remotePath);
    return {folder / (base + ".cache"), folder / (base + ".json")};
}

void writeFileAtomically(const fs::path& path, std::string_view bytes) {
    using Step = FileReplaceFailure::Step;
    // The temporary file lies in the target's own folder because a rename is atomic only within
    // one file system. Its leading dot makes pruneRemoteTextDisk pass over it.
    const auto failure = replaceFile(
        path, bytes,
        (path.parent_path() / ("." + path.filename().string() + ".XXXXXX.part")).string());
    if (!failure) {
        return;
    }
    switch (failure->step) {
    case Step::create:
    case Step::permissions:
        failWith("cannot create file", failure->temporary, failure->error);
    case Step::write:
    case Step::close:
        failWith("cannot write file", failure->temporary, failure->error);
    case Step::synchronise:
        failWith("cannot synchronise file", failure->temporary, failure->error);
    case Step::rename:
        break;
    }
    failWith("cannot rename file", failure->temporary, failure->error);
}

// Missing, irregular, unreadable and oversized files all give none, so a caller that needs the
// reason has to find it out itself.
std::optional<std::string> readSmallFile(const fs::path& path, std::uint64_t limit) {
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::uint64_t>(status.st_size) > limit) {
        return std::nullopt;
    }
    // Read to the end (or one byte past the limit): the file may change under the read.
    std::string bytes(static_cast<std::size_t>(status.st_size) + 1, '\0');
    // The spare byte lets a file of unchanged size reach its end without growing the buffer: 10
    // bytes fill 10 of 11 places and the next read returns 0.
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            // The buffer grows to limit + 1 at most, and filling that proves the file too large.
            // With limit 8 and a first size of 3 it goes 4, 8, 9.
            if (bytes.size() > limit) {
                return std::nullopt;
            }
            bytes.resize(std::min<std::uint64_t>(bytes.size() * 2, limit + 1));
        }
        const auto n = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        filled += static_cast<std::size_t>(n);
    }
    if (filled > limit) {
        return std::nullopt;
    }
    bytes.resize(filled);
    return bytes;
}

std::string readRemoteTextDownload(const fs::path& file) {
    auto bytes = readSmallFile(file, remoteTextLargestFile);
    if (bytes) {
        return std::move(*bytes);
    }
    // readSmallFile gives no reason, so the size is looked up again to tell a file that is too
    // large from other failures, which are reported as EIO.
    struct stat status {};
    if (::stat(file.c_str(), &status) == 0 &&
        static_cast<std::uint64_t>(status.st_size) > remoteTextLargestFile) {
        throw NerimRemoteTextCacheError::tooLarge(static_cast<std::uint64_t>(status.st_size));
    }
    failWith("cannot read download", file, EIO);
}

void removeRemoteTextDownload(const fs::path& destination) noexcept {
    // Results are ignored, so this can follow a download that stopped at any stage and left only
    // some of these files.
    for (const auto& path : {destination, fs::path(destination.string() + ".nerim-part"),
                             fs::path(destination.string() + ".nerim-part.snapshot")}) {
        ::unlink(path.c_str());
    }
}

void removeHostFileCaches(const NerimRemoteTextFolders& folders, const UUID& hostID) noexcept {
    const auto& caches = folders.caches;
    for (const char* kind : {"RemoteTextV2", "RemotePreviews"}) {
        std::error_code ignored;
        // The path is put together by hand because remoteTextCacheDirectory would first create the
        // folder, and could throw out of this noexcept function.
        fs::remove_all(caches / kind / hostID.lowercaseString(), ignored);
    }
}

} // namespace nerim
