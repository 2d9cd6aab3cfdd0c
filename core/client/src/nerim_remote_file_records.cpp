/*
 * Converts file, transfer and git messages into the client's own records, and hashes local files
 * or reads ranges of them. The conversions copy fields without validating them. Git lookups join
 * each entry's path to the repository root and compare the results as text, so callers must pass
 * paths in that same joined form. The file reads block, so the coroutines run them on a
 * BlockingPool, where one job opens, reads and closes the file.
 */
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <core/client/nerim_remote_file_records.h>
#include <core/client/utf8_lossy.h>
#include <protocol/file_operations.h>
#include <protocol/file_payload.h>
#include <protocol/sha256.h>

namespace nerim {

namespace {

NerimRemoteFileKind kindOf(v1::FileKind kind) {
    switch (kind) {
    case v1::FILE_KIND_REGULAR:
        return NerimRemoteFileKind::regular;
    case v1::FILE_KIND_DIRECTORY:
        return NerimRemoteFileKind::directory;
    case v1::FILE_KIND_SYMLINK:
        return NerimRemoteFileKind::symbolicLink;
    // Unspecified kinds and values this build does not know end up here.
    default:
        return NerimRemoteFileKind::other;
    }
}

// The path of an entry inside the repository: the root, a "/" unless it ends with one, the path.
std::string joinedPath(std::string_view root, std::string_view path) {
    // A root that is empty or "." adds nothing, so the path stays relative. Otherwise "/srv/app"
    // and "a.txt" give "/srv/app/a.txt", and "/" with "a" gives "/a" without a doubled slash.
    if (root.empty() || root == ".") {
        return std::string(path);
    }
    std::string joined(root);
    if (joined.back() != '/') {
        joined.push_back('/');
    }
    joined.append(path);
    return joined;
}

// Git names an untracked or ignored folder with a trailing "/": that entry is the folder's own.
bool namesEntry(std::string_view joined, std::string_view path) {
    // For example, "repo/build/" names the path "repo/build": it is one character longer, starts
    // with it and ends in a slash. "repo/builds" has the same length but fails on the last
    // character.
    return joined == path ||
           (!path.empty() && !path.ends_with('/') && joined.size() == path.size() + 1 &&
            joined.starts_with(path) && joined.back() == '/');
}

// Reads errno, so it must be called right after the failed system call, before anything else can
// change it.
[[noreturn]] void throwFileError(const char* what, const std::filesystem::path& file) {
    throw std::filesystem::filesystem_error(what, file,
                                            std::error_code(errno, std::generic_category()));
}

// An open file descriptor, closed on every path; a failed close is ignored.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::filesystem::path& file)
        : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {
        // Throwing from the constructor means the destructor does not run, so close never sees a
        // negative descriptor.
        if (fd_ < 0) {
            throwFileError("cannot open file", file);
        }
    }
    ~ReadOnlyFile() { ::close(fd_); }
    // A copy would close the same descriptor a second time.
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    int fd() const { return fd_; }

private:
    int fd_;
};

std::string digestOfFile(const std::filesystem::path& file) {
    ReadOnlyFile input(file);
    Sha256Digest digest;
    std::string buffer(NerimFileDigest::readSize, '\0');
    for (;;) {
        const ssize_t got = ::read(input.fd(), buffer.data(), buffer.size());
        if (got < 0) {
            // A signal interrupted the read before it delivered data; the same read is tried
            // again.
            if (errno == EINTR) {
                continue;
            }
            throwFileError("cannot read file", file);
        }
        if (got == 0) {
            break;
        }
        // Only the bytes just read count; after a short read the rest of the buffer still holds
        // older data.
        digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
    return digest.finish();
}

// Returns at most count bytes, and fewer when the file ends first: offset 8 and count 5 on a
// 10-byte file give 2 bytes. An offset past the end or a count of zero or less gives an empty
// string, though the file must still open.
std::string rangeOfFile(const std::filesystem::path& file, std::uint64_t offset,
                        std::int64_t count) {
    ReadOnlyFile input(file);
    if (::lseek(input.fd(), static_cast<off_t>(offset), SEEK_SET) < 0) {
        throwFileError("cannot seek in file", file);
    }
    std::string bytes(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)), '\0');
    std::size_t held = 0;
    // One read may deliver less than was asked for, so reading goes on until the range is full or
    // the file ends.
    while (held < bytes.size()) {
        const ssize_t got = ::read(input.fd(), bytes.data() + held, bytes.size() - held);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwFileError("cannot read file", file);
        }
        if (got == 0) {
            break;
        }
        held += static_cast<std::size_t>(got);
    }
    // Cuts off the zero bytes left when the file ended early.
    bytes.resize(held);
    return bytes;
}

} // namespace

// For display only: bytes that are not valid UTF-8 are replaced, so the result may not lead back
// to the file.
std::string NerimRemoteFile::name() const {
    return decodeUTF8Lossy(nameBytes);
}

NerimRemoteFile NerimRemoteFile::from(const v1::FileMetadata& metadata) {
    return {metadata.path(),
            metadata.name(),
            kindOf(metadata.kind()),
            metadata.size(),
            metadata.mode(),
            static_cast<double>(metadata.modified_unix_ns()) / 1'000'000'000.0};
}

NerimFileCapabilities NerimFileCapabilities::from(const v1::FileCapabilitiesResponse& r) {
    return {r.version(),
            r.max_chunk_size(),
            r.resumable_uploads(),
            r.atomic_upload_commit(),
            r.chunk_sha256(),
            r.file_watch_events(),
            r.recursive_file_watch_events()};
}

NerimRemoteFileChanges NerimRemoteFileChanges::from(const v1::FileChangesResponse& response) {
    NerimRemoteFileChanges batch;
    batch.changes.reserve(static_cast<std::size_t>(response.changes_size()));
    for (const auto& change : response.changes()) {
        batch.changes.push_back({change.path(), change.kind()});
    }
    batch.requiresRescan = response.rescan_required();
    return batch;
}

NerimUploadStatus NerimUploadStatus::from(const v1::UploadStatusResponse& r) {
    return {r.transfer_id(), r.path(), r.size(), r.committed_offset(), r.state()};
}

NerimDownloadDescriptor NerimDownloadDescriptor::from(const v1::BeginDownloadResponse& r) {
    return {NerimRemoteFile::from(r.metadata()), r.snapshot(), r.sha256(), r.max_chunk_size()};
}

// The badge rules work on a protocol entry, so one is filled with just the two status fields.
std::string NerimGitFileStatus::displayStatus() const {
    v1::GitFileStatus entry;
    entry.set_index_status(indexStatus);
    entry.set_worktree_status(worktreeStatus);
    return NerimFileOperations::gitBadge(entry);
}

std::optional<NerimGitFileStatus> NerimGitRepositoryStatus::status(std::string_view path) const {
    // The first matching entry wins; a path without an entry of its own gives nullopt, even if
    // entries exist beneath it.
    for (const auto& file : files) {
        if (namesEntry(joinedPath(repositoryRoot, file.path), path)) {
            return file;
        }
    }
    return std::nullopt;
}

std::int64_t NerimGitRepositoryStatus::changedDescendantCount(std::string_view directory) const {
    std::int64_t count = 0;
    for (const auto& file : files) {
        const std::string joined = joinedPath(repositoryRoot, file.path);
        // The size test comes first, as it keeps the index below in range. For "src", the entry
        // "src/a.c" counts, "srcs/b.c" does not because its fourth character is no slash, and
        // "src/" is the folder itself, which the last condition excludes.
        if (joined.size() > directory.size() && joined.starts_with(directory) &&
            (directory.ends_with('/') || joined[directory.size()] == '/') &&
            !namesEntry(joined, directory)) {
            ++count;
        }
    }
    return count;
}

NerimGitRepositoryStatus NerimGitRepositoryStatus::from(const v1::GitStatusResponse& r) {
    NerimGitRepositoryStatus status{r.repository_root(), r.branch(), r.detached(),
                                    r.ahead(),           r.behind(), {}};
    for (const auto& file : r.files()) {
        status.files.push_back(
            {file.path(), file.index_status(), file.worktree_status(), file.original_path()});
    }
    return status;
}

std::string NerimFileDigest::sha256(std::string_view data) {
    // The qualified name is needed: a plain sha256 would find this member and call itself.
    return nerim::sha256(data);
}

asio::awaitable<std::string> NerimFileDigest::sha256OfFile(BlockingPool& pool,
                                                           std::filesystem::path file) {
    // The job owns a copy of the path, so it does not depend on this frame while it runs on the
    // pool.
    auto work = [file] { return digestOfFile(file); };
    auto digest = co_await pool.run(std::move(work));
    co_return digest;
}

asio::awaitable<std::string> readLocalFileRange(BlockingPool& pool, std::filesystem::path file,
                                                std::uint64_t offset, std::int64_t count) {
    auto work = [file, offset, count] { return rangeOfFile(file, offset, count); };
    auto bytes = co_await pool.run(std::move(work));
    co_return bytes;
}

} // namespace nerim
