/*
 * Serves file requests of the test server from a private temporary folder, which the constructor
 * makes and the destructor deletes. registerHandlers binds the request kinds to lambdas and
 * methods here, and resolve maps the paths they carry into that folder. An upload is a begin,
 * chunks in strict offset order into a temporary file, then a commit that renames it into place; a
 * download hands out a snapshot token that later chunk reads must present. Transfers, the open
 * reader, recorded chunks and the list of watches are shared under mutex_. A live watch has a
 * thread of its own, which the destructor joins before it removes the folder.
 */
#include "file_service.h"

#include <atomic>
#include <cerrno>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <protocol/file_payload.h>
#include <protocol/payload_compressor.h>
#include <protocol/request_envelope.h>
#include <protocol/sha256.h>

// Passed to posix_spawnp, so that a child program runs with this process's own environment.
extern char** environ;

namespace nerim::test {

namespace fs = std::filesystem;

namespace {

v1::Response errorResponse(const std::string& code, const std::string& message) {
    v1::Response response;
    response.mutable_error()->set_code(code);
    response.mutable_error()->set_message(message);
    return response;
}

v1::Response ackResponse() {
    v1::Response response;
    response.mutable_ack()->set_message("ok");
    return response;
}

// The digest of a whole file, read in large blocks.
std::string fileSha256(const fs::path& file) {
    // A file that cannot be opened gives the digest of no bytes, the same value as an empty file,
    // and no error.
    Sha256Digest digest;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return digest.finish();
    }
    std::string block(FileService::maximumChunkSize, '\0');
    ssize_t n = 0;
    while ((n = ::read(fd, block.data(), block.size())) > 0) {
        digest.update(std::string_view(block.data(), static_cast<std::size_t>(n)));
    }
    ::close(fd);
    return digest.finish();
}

// Reads up to `length` bytes at `offset`; short only at the end of the file.
std::string readAt(int fd, std::uint64_t offset, std::size_t length) {
    // pread takes its offset as an argument and leaves the descriptor's position alone, so one
    // open file can serve reads in any order. For 10 bytes at offset 95 of a 100-byte file, the
    // first pread gives 5, the second gives 0, and the result is cut to 5.
    std::string data(length, '\0');
    std::size_t got = 0;
    while (got < length) {
        const ssize_t n =
            ::pread(fd, data.data() + got, length - got, static_cast<off_t>(offset + got));
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    data.resize(got);
    return data;
}

// Runs argv (no shell) and returns its standard output, or nothing when it fails.
std::optional<std::string> runCapture(const std::vector<std::string>& argv) {
    int out[2];
    // Both pipe ends close by themselves when the child executes its program. The duplicate that
    // the file action puts on descriptor 1 does not inherit the flag, so the child keeps just its
    // standard output.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    // posix_spawnp wants an array of mutable char pointers that ends in null. The strings in this
    // copy own the characters that args points to, so the copy has to live until the spawn
    // returns.
    std::vector<std::string> copy = argv;
    args.reserve(copy.size() + 1);
    for (auto& a : copy) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string output;
    if (spawned == 0) {
        char buffer[8192];
        ssize_t n = 0;
        // Reads until the last write end of the pipe is closed. The parent closed its own write
        // end above; were it still open, this loop would never see the end of the output.
        while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) {
            output.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(out[0]);
    if (spawned != 0) {
        return std::nullopt;
    }
    // The output is drained before this wait. In the other order, a child that fills the pipe
    // would block on its write while the parent blocks here.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A non-zero exit or a death by signal discards whatever was printed, so the caller gets
    // complete output or nothing.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return output;
}

// Avoids a doubled slash and keeps a relative request relative: "" and "a" give "a", "/" and "a"
// give "/a", "/x" and "a" give "/x/a".
std::string joinRequestPath(const std::string& directory, const std::string& name) {
    if (directory.empty() || directory.back() == '/') {
        return directory + name;
    }
    return directory + "/" + name;
}

} // namespace

// The temporary file of an upload, open for appending, and the digest of what it holds.
// Appends run on a thread of their own, so that writing one chunk overlaps receiving the
// next; a failed append shows at the next append or at the commit.
struct FileService::UploadFile {
    int fd = -1;
    // Fed by the appending thread, so it may be read only after settle() has waited for that
    // thread.
    Sha256Digest digest;
    std::optional<std::string> sha256; // once taken, the digest object is spent
    // Holds at most one append: append() settles the previous one before it starts the next.
    std::future<bool> pending;
    // Once true it stays true, so a later successful wait cannot hide an earlier failed write.
    bool failed = false;

    // Starts from an empty file, matching a committed offset of 0. The file is private to its
    // owner until the commit applies the requested mode.
    explicit UploadFile(const fs::path& path)
        : fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {}
    ~UploadFile() {
        // The running append uses this object and its descriptor, so it must end before the
        // descriptor is closed and the members go.
        settle();
        if (fd >= 0) {
            ::close(fd);
        }
    }
    UploadFile(const UploadFile&) = delete;
    UploadFile& operator=(const UploadFile&) = delete;

    // False once an append failed; the chunk is then not taken.
    bool append(std::string data) {
        // Waiting here before starting another append keeps the bytes in the file, and in the
        // digest, in the order in which the chunks came.
        if (!settle()) {
            return false;
        }
        // The task owns the chunk's bytes but borrows this object through the captured pointer;
        // the destructor's settle() keeps that pointer valid for as long as the task runs.
        pending =
            std::async(std::launch::async, [this, data = std::move(data)] { return write(data); });
        return true;
    }
    // Waits for the append in flight; false when any failed.
    bool settle() {
        if (pending.valid()) {
            // get() stands first so that it runs even when an earlier append failed. It also
            // empties the future, so a second settle() returns at once with the remembered result.
            failed = !pending.get() || failed;
        }
        return !failed;
    }
    // Waits for the append in flight, since the digest would otherwise lack the last chunk. The
    // result is stored because finish() can be taken once, while a refused commit may be tried
    // again.
    const std::string& contentsSha256() {
        settle();
        if (!sha256) {
            sha256 = digest.finish();
        }
        return *sha256;
    }

private:
    bool write(std::string_view data) {
        digest.update(data);
        while (!data.empty()) {
            const ssize_t n = ::write(fd, data.data(), data.size());
            if (n <= 0) {
                return false;
            }
            // write may take fewer bytes than it was given, so the loop goes on with the rest.
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
};

// The file that downloads read, kept open while its snapshot holds.
struct FileService::OpenReader {
    fs::path path;
    // Together with the path, this decides whether readChunk can use the open descriptor again; a
    // change in either one replaces the reader.
    std::string snapshot;
    int fd = -1;

    ~OpenReader() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// One inotify watch sending batches on its stream until the stream ends. A recursive watch
// also watches the folders made below it while it runs.
struct WatchThread {
    struct Watched {
        std::string path; // as the request names it
        fs::path local;
    };

    int fd = -1;
    // A pipe that exists to interrupt the thread's poll, which has no timeout: stop() writes one
    // byte to wake[1], and the thread polls wake[0].
    int wake[2] = {-1, -1};
    bool recursive = false;
    std::atomic<bool> stopped{false};
    std::thread thread;
    std::map<int, Watched> watched; // by watch descriptor; the watch's own thread once it runs

    ~WatchThread() { stop(); }
    void add(const fs::path& local, const std::string& path) {
        // inotify returns the same descriptor for a file or folder that is already watched, so
        // adding it again under another name replaces the stored path. A failed add leaves the map
        // as it was.
        const int wd = ::inotify_add_watch(fd, local.c_str(),
                                           IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM |
                                               IN_MOVED_TO | IN_CLOSE_WRITE);
        if (wd >= 0) {
            watched[wd] = {path, local};
        }
    }
    // The folder and, for a recursive watch, every folder below it (links not followed).
    void addTree(const fs::path& local, const std::string& path) {
        add(local, path);
        std::error_code failure;
        // A plain file, or any path of a non-recursive watch, is done after its own single watch.
        if (!recursive || !fs::is_directory(local, failure)) {
            return;
        }
        // The iterator does not descend into linked folders by default. The is_symlink test is
        // needed as well, because is_directory follows a link and would accept one that leads to a
        // folder. An iteration error ends the walk and keeps the watches added so far.
        for (auto it = fs::recursive_directory_iterator(local, failure);
             !failure && it != fs::recursive_directory_iterator(); it.increment(failure)) {
            if (it->is_directory(failure) && !it->is_symlink(failure)) {
                // Rebuilds the name in the request's own form: for the request "/a", a folder two
                // levels down at b/c becomes "/a/b/c".
                add(it->path(),
                    joinRequestPath(path, it->path().lexically_relative(local).string()));
            }
        }
    }
    void stop() {
        // The exchange lets just the first call write the wake byte, so stop() can be called
        // again, as the destructor does after an explicit stop.
        if (!stopped.exchange(true)) {
            char byte = 0;
            [[maybe_unused]] auto ignored = ::write(wake[1], &byte, 1);
        }
        // The thread polls and reads these descriptors, so it has to end before they are closed.
        // Setting fd to -1 afterwards turns a repeated stop() into a no-op.
        if (thread.joinable()) {
            thread.join();
        }
        if (fd >= 0) {
            ::close(fd);
            ::close(wake[0]);
            ::close(wake[1]);
            fd = -1;
        }
    }
};

FileService::FileService() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    fs::path base = runtime != nullptr && fs::is_directory(runtime) ? fs::path(runtime)
                                                                    : fs::temp_directory_path();
    // mkdtemp replaces the six X characters in place, so pattern holds the real folder name
    // afterwards.
    std::string pattern = (base / "nerim-test-files-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make the file service's folder");
    }
    // Resolves links in the base path. requestPathOf compares paths as text, and Git reports its
    // top folder with links resolved, so a root_ holding a link would make folders inside it look
    // foreign.
    root_ = fs::canonical(pattern);
}

FileService::~FileService() {
    std::vector<std::shared_ptr<WatchThread>> watches;
    {
        std::lock_guard lock(mutex_);
        // The list is taken out under the lock and the watches are stopped after it is released,
        // so the joins do not hold up other users of mutex_. Stopping comes before the removal
        // below, which would otherwise show up as a stream of "removed" changes.
        watches.swap(watches_);
    }
    for (auto& watch : watches) {
        watch->stop();
    }
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

std::vector<std::string> FileService::compressedChunks() const {
    std::lock_guard lock(mutex_);
    return compressedChunks_;
}

// Counts the live watches begun so far: watch() adds to the list, and the list is emptied only by
// the destructor, so a watch whose client has gone still counts. Scripted watches are not added
// and do not count.
bool FileService::waitForWatches(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return watchesChanged_.wait_for(lock, timeout, [&] { return watches_.size() >= count; });
}

std::optional<fs::path> FileService::resolve(const std::string& path) const {
    // Drops the leading slash, so "/a/b" and "a/b" both lead to a/b below root_; joining an
    // absolute path directly would replace root_ instead. Any ".." part is refused, even in
    // "a/../b", which would stay inside.
    fs::path relative = fs::path(path).relative_path();
    for (const auto& part : relative) {
        if (part == "..") {
            return std::nullopt;
        }
    }
    return root_ / relative;
}

namespace {

v1::FileMetadata metadataOf(const std::string& requestPath, const fs::path& local, bool follow) {
    struct stat st {};
    // A failure is thrown with its errno, and the callers differ in what they make of it: the stat
    // request answers not_found, while a listing leaves the entry out. Without follow, a link is
    // described itself and not its target.
    const int result = follow ? ::stat(local.c_str(), &st) : ::lstat(local.c_str(), &st);
    if (result != 0) {
        throw std::system_error(errno, std::generic_category());
    }
    v1::FileMetadata metadata;
    metadata.set_path(requestPath);
    metadata.set_name(local.filename().string());
    metadata.set_kind(S_ISREG(st.st_mode)   ? v1::FILE_KIND_REGULAR
                      : S_ISDIR(st.st_mode) ? v1::FILE_KIND_DIRECTORY
                      : S_ISLNK(st.st_mode) ? v1::FILE_KIND_SYMLINK
                                            : v1::FILE_KIND_OTHER);
    metadata.set_size(static_cast<std::uint64_t>(st.st_size));
    // Keeps the permission, set-id and sticky bits and drops the file type bits, which the kind
    // already carries.
    metadata.set_mode(st.st_mode & 07777);
    // Widened to 64 bits before multiplying; 2 s and 5 ns become 2000000005.
    metadata.set_modified_unix_ns(static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                                  st.st_mtim.tv_nsec);
    return metadata;
}

// The 32-byte token of one version of a file: inode, size and change time, hashed.
std::string snapshotOf(const struct stat& st) {
    // The time used is the modification time, so a chmod alone leaves the token unchanged, while a
    // rewrite of the same length alters it through the new time. The separators keep neighbouring
    // numbers from running together.
    return nerim::sha256(std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
                         std::to_string(st.st_mtim.tv_sec) + "." +
                         std::to_string(st.st_mtim.tv_nsec));
}

std::string snapshotOf(const fs::path& local) {
    struct stat st {};
    if (::stat(local.c_str(), &st) != 0) {
        return {};
    }
    return snapshotOf(st);
}

// A local path below the served folder in the form of the request path it answers: "/a/b"
// for an absolute request, "a/b" (or ".") for a relative one, so that the client can join it
// with the paths it holds. A path outside the folder is given as it stands.
std::string requestPathOf(const fs::path& local, const std::string& asked, const fs::path& root) {
    // With root /r and local /r/a/b, relative is "a/b", and the answer is "/a/b" if the request
    // began with a slash. The root itself gives ".". A first part of ".." means that local lies
    // outside, as when the repository's top is above the served folder.
    const auto relative = local.lexically_relative(root);
    if (relative.empty() || *relative.begin() == "..") {
        return local.string();
    }
    const bool absolute = asked.starts_with('/');
    if (relative == ".") {
        return absolute ? "/" : ".";
    }
    return absolute ? "/" + relative.string() : relative.string();
}

} // namespace

void FileService::registerHandlers(NerimTestServer& server, const NerimTestServerConfig& config) {
    // Copied here, whereas the list and watch handlers keep a reference to config, and most
    // handlers keep this. Both objects therefore have to outlive the server's use of the handlers.
    recordChunkData_ = config.recordChunkData;
    using C = v1::Request;
    const auto watchSupport = config.watchSupport;
    server.registerHandler(C::kFileCapabilities, [watchSupport](RequestContext& context) {
        v1::Response response;
        auto& capabilities = *response.mutable_file_capabilities();
        capabilities.set_version(1);
        capabilities.set_max_chunk_size(maximumChunkSize);
        capabilities.set_resumable_uploads(true);
        capabilities.set_atomic_upload_commit(true);
        capabilities.set_chunk_sha256(true);
        // Recursive support implies plain watch events too, since anything but none sets this
        // flag.
        capabilities.set_file_watch_events(watchSupport != WatchSupport::none);
        capabilities.set_recursive_file_watch_events(watchSupport == WatchSupport::recursiveEvents);
        context.reply(std::move(response));
    });
    server.registerHandler(C::kFileStat, [this](RequestContext& context) {
        const auto& stat = context.request().file_stat();
        auto local = resolve(stat.path());
        if (!local) {
            context.reply(errorResponse("invalid_path", "path leaves the served folder"));
            return;
        }
        try {
            v1::Response response;
            *response.mutable_file_stat()->mutable_metadata() =
                metadataOf(stat.path(), *local, stat.follow_symlinks());
            context.reply(std::move(response));
        } catch (const std::system_error& error) {
            context.reply(errorResponse("not_found", error.what()));
        }
    });
    server.registerHandler(C::kFileList, [this, &config](RequestContext& context) {
        const auto& list = context.request().file_list();
        auto local = resolve(list.path());
        std::error_code failure;
        if (!local || !fs::is_directory(*local, failure)) {
            context.reply(errorResponse("not_a_directory", "no such directory"));
            return;
        }
        // A first page takes a sorted snapshot of the folder; the pages after it read that.
        const bool known = listings_.contains(list.path());
        // This lookup creates a missing entry, which is why known had to be taken first. A request
        // with a cursor for a folder not listed before finds an empty list and gets an empty page.
        auto& names = listings_[list.path()];
        if (list.cursor().empty() && !(known && config.reuseListingSnapshots)) {
            names.clear();
            for (const auto& entry : fs::directory_iterator(*local, failure)) {
                names.push_back(entry.path().filename().string());
            }
            std::sort(names.begin(), names.end());
        }
        // A limit of 0 means the default of 500, so limit is at least 1 and a full page always has
        // a name before it.
        const std::uint32_t limit = list.limit() == 0 ? 500 : list.limit();
        v1::Response response;
        auto& page = *response.mutable_file_list();
        // The cursor is the last name already passed, so the page starts at the first greater
        // name, even if that file has since gone. With a, b, c and a limit of 2, the first page
        // holds a and b with cursor b, and the second holds c and sets no cursor.
        auto start = std::upper_bound(names.begin(), names.end(), list.cursor());
        if (list.cursor().empty()) {
            start = names.begin();
        }
        for (auto it = start; it != names.end(); ++it) {
            // Tested before adding, so a next cursor appears only when at least one more name
            // remains; a folder that fits the limit exactly ends without one.
            if (static_cast<std::uint32_t>(page.entries_size()) == limit) {
                page.set_next_cursor(*(it - 1));
                break;
            }
            // A name in the snapshot may have been deleted since, and is then skipped without
            // counting towards the limit. The right side of the assignment runs before
            // add_entries, so a throw leaves no blank entry in the page.
            try {
                *page.add_entries() =
                    metadataOf(joinRequestPath(list.path(), *it), *local / *it, false);
            } catch (const std::system_error&) {
            }
        }
        context.reply(std::move(response));
    });
    for (auto command : {C::kBeginUpload, C::kWriteFileChunk, C::kQueryUpload, C::kCommitUpload,
                         C::kAbortUpload}) {
        server.registerHandler(command,
                               [this](RequestContext& context) { uploadCommand(context); });
    }
    server.registerHandler(C::kBeginDownload,
                           [this](RequestContext& context) { download(context); });
    server.registerHandler(C::kReadFileChunk,
                           [this](RequestContext& context) { readChunk(context); });
    server.registerHandler(C::kMakeDirectory, [this](RequestContext& context) {
        auto local = resolve(context.request().make_directory().path());
        std::error_code failure;
        // Makes one level only, so a missing parent is an error. For a folder that already exists,
        // create_directory returns false without an error, and the message is then "exists".
        if (!local || !fs::create_directory(*local, failure)) {
            context.reply(errorResponse("mkdir_failed", failure ? failure.message() : "exists"));
            return;
        }
        context.reply(ackResponse());
    });
    server.registerHandler(C::kRemoveFile, [this](RequestContext& context) {
        auto local = resolve(context.request().remove_file().path());
        std::error_code failure;
        // Removes a file, a link itself or an empty folder; a folder with contents is an error. A
        // path that does not exist gives false without an error, hence "missing".
        if (!local || !fs::remove(*local, failure)) {
            context.reply(errorResponse("remove_failed", failure ? failure.message() : "missing"));
            return;
        }
        context.reply(ackResponse());
    });
    server.registerHandler(C::kRenameFile, [this](RequestContext& context) {
        const auto& rename = context.request().rename_file();
        auto source = resolve(rename.source());
        auto destination = resolve(rename.destination());
        std::error_code failure;
        if (!source || !destination || (!rename.overwrite() && fs::exists(*destination))) {
            context.reply(errorResponse("rename_failed", "destination exists"));
            return;
        }
        fs::rename(*source, *destination, failure);
        if (failure) {
            context.reply(errorResponse("rename_failed", failure.message()));
            return;
        }
        context.reply(ackResponse());
    });
    server.registerHandler(C::kGitStatus, [this](RequestContext& context) {
        auto local = resolve(context.request().git_status().path());
        if (!local) {
            context.reply(errorResponse("invalid_path", "path leaves the served folder"));
            return;
        }
        auto top = runCapture({"git", "-C", local->string(), "rev-parse", "--show-toplevel"});
        // With -z, the records end in a null character and paths come unquoted, so names with
        // spaces or newlines need no unescaping.
        auto status = runCapture(
            {"git", "-C", local->string(), "status", "--porcelain=v1", "--branch", "-z"});
        if (!top || !status) {
            context.reply(errorResponse("not_found", "not a Git repository"));
            return;
        }
        while (!top->empty() && top->back() == '\n') {
            top->pop_back();
        }
        v1::Response response;
        auto& git = *response.mutable_git_status();
        git.set_repository_root(
            requestPathOf(fs::path(*top), context.request().git_status().path(), root_));
        std::vector<std::string> records;
        std::size_t at = 0;
        // Splits at the null characters. The one that ends the last record moves at to the end of
        // the text, so no empty record follows it.
        while (at < status->size()) {
            const auto end = status->find('\0', at);
            records.push_back(
                status->substr(at, end == std::string::npos ? std::string::npos : end - at));
            at = end == std::string::npos ? status->size() : end + 1;
        }
        for (std::size_t i = 0; i < records.size(); ++i) {
            const std::string& record = records[i];
            // The branch header: "## main...origin/main [ahead 1, behind 2]" gives branch main,
            // ahead 1 and behind 2. A part that is absent leaves its field at the default.
            if (record.starts_with("## ")) {
                std::string branch = record.substr(3);
                git.set_detached(branch.starts_with("HEAD (no branch)"));
                const auto dots = branch.find("...");
                const auto bracket = branch.find(" [");
                if (bracket != std::string::npos) {
                    const std::string counts = branch.substr(bracket);
                    if (auto a = counts.find("ahead "); a != std::string::npos) {
                        // stoul stops at the first character that is not a digit, so "1, behind
                        // 2]" reads as 1. The offsets 6 and 7 are the lengths of "ahead " and
                        // "behind ".
                        git.set_ahead(static_cast<std::uint32_t>(std::stoul(counts.substr(a + 6))));
                    }
                    if (auto b = counts.find("behind "); b != std::string::npos) {
                        git.set_behind(
                            static_cast<std::uint32_t>(std::stoul(counts.substr(b + 7))));
                    }
                }
                // npos is the largest value, so a marker that is absent never wins the minimum,
                // and with neither present the whole text is kept.
                branch = branch.substr(0, std::min(dots, bracket));
                if (branch.starts_with("No commits yet on ")) {
                    // 18 is the length of the prefix, which Git prints before the branch name in a
                    // repository without commits.
                    branch = branch.substr(18);
                }
                git.set_branch(branch);
                continue;
            }
            // The shortest file record has two status letters, a space and one path character.
            if (record.size() < 4) {
                continue;
            }
            auto& file = *git.add_files();
            const auto column = [](char c) {
                return c == ' ' ? std::string(".") : std::string(1, c);
            };
            file.set_index_status(column(record[0]));
            file.set_worktree_status(column(record[1]));
            file.set_path(record.substr(3));
            // For a rename or copy, Git gives the new path first and the old one as the next
            // record: "R  new", then "old". The increment consumes that record, so it is not
            // parsed as a status line of its own.
            if ((record[0] == 'R' || record[0] == 'C') && i + 1 < records.size()) {
                file.set_original_path(records[++i]);
            }
        }
        context.reply(std::move(response));
    });
    server.registerHandler(C::kWatchFiles,
                           [this, &config](RequestContext& context) { watch(context, config); });
}

// Handles the five upload commands in one place because they work on the same uploads_ entry. The
// lock is held while the entry is looked up and changed, and released before the reply. The answer
// is therefore built as a separate message first, which also keeps it valid after the entry is
// erased.
void FileService::uploadCommand(RequestContext& context) {
    const auto& request = context.request();
    std::unique_lock lock(mutex_);
    const auto status = [](const std::string& id, const Upload& upload) {
        v1::Response response;
        auto& s = *response.mutable_upload_status();
        s.set_transfer_id(id);
        s.set_path(upload.path);
        s.set_size(upload.size);
        s.set_committed_offset(upload.committed);
        s.set_state(upload.state);
        return response;
    };
    if (request.has_begin_upload()) {
        const auto& begin = request.begin_upload();
        // A begin repeated for a known transfer resumes it with the bytes already held.
        if (auto known = uploads_.find(begin.transfer_id());
            known != uploads_.end() && known->second.path == begin.path() &&
            known->second.size == begin.size() && known->second.sha256 == begin.sha256()) {
            auto response = status(begin.transfer_id(), known->second);
            lock.unlock();
            context.reply(std::move(response));
            return;
        }
        auto local = resolve(begin.path());
        if (!local || (!begin.overwrite() && fs::exists(*local))) {
            lock.unlock();
            context.reply(errorResponse("upload_refused", "destination exists or is invalid"));
            return;
        }
        // The temporary file lies directly in the served folder, so the commit's rename stays
        // within one folder tree. A mode of 0 selects 0644.
        Upload upload{begin.path(),
                      begin.size(),
                      begin.sha256(),
                      begin.overwrite(),
                      begin.mode() == 0 ? 0644u : begin.mode(),
                      root_ / (".upload-" + begin.transfer_id()),
                      0,
                      "open"};
        upload.file = std::make_shared<UploadFile>(upload.temporary);
        // Stores a copy of the entry; both copies share the one open file through the shared
        // pointer, so no second descriptor or digest arises.
        uploads_[begin.transfer_id()] = upload;
        auto response = status(begin.transfer_id(), upload);
        lock.unlock();
        context.reply(std::move(response));
        return;
    }
    std::string id;
    switch (request.command_case()) {
    case v1::Request::kWriteFileChunk:
        id = request.write_file_chunk().transfer_id();
        break;
    case v1::Request::kQueryUpload:
        id = request.query_upload().transfer_id();
        break;
    case v1::Request::kCommitUpload:
        id = request.commit_upload().transfer_id();
        break;
    default:
        id = request.abort_upload().transfer_id();
        break;
    }
    auto found = uploads_.find(id);
    if (found == uploads_.end()) {
        lock.unlock();
        context.reply(errorResponse("not_found", "no such upload"));
        return;
    }
    Upload& upload = found->second;
    v1::Response response;
    if (request.has_write_file_chunk()) {
        const auto& chunk = request.write_file_chunk();
        std::string decompressed;
        // A view of either the request's bytes or decompressed, which is declared outside the
        // branch so that it outlives the view.
        std::string_view data = chunk.data();
        if (chunk.encoding() == v1::PAYLOAD_ENCODING_ZSTD) {
            if (recordChunkData_) {
                // Recorded in its compressed form and before decompression, so a chunk that turns
                // out to be malformed is recorded too.
                compressedChunks_.push_back(chunk.data());
            }
            try {
                decompressed =
                    NerimPayloadCompressor::decompress(chunk.data(), chunk.uncompressed_size());
            } catch (const std::exception& error) {
                lock.unlock();
                context.reply(errorResponse("bad_payload", error.what()));
                return;
            }
            data = decompressed;
        }
        // A chunk must start exactly where the accepted bytes end: with 100 committed, an offset
        // of 60 or 140 is refused and nothing changes. The digest covers the uncompressed bytes,
        // and an empty one skips that check.
        if (chunk.offset() != upload.committed ||
            (!chunk.sha256().empty() && nerim::sha256(data) != chunk.sha256())) {
            lock.unlock();
            context.reply(errorResponse("bad_chunk", "chunk offset or digest is wrong"));
            return;
        }
        // Returns once the write has been started, not when it is done, so a failure of this chunk
        // shows at the next one or at the commit.
        if (!upload.file->append(decompressed.empty() ? std::string(data)
                                                      : std::move(decompressed))) {
            lock.unlock();
            context.reply(errorResponse("write_failed", "cannot write the upload"));
            return;
        }
        // Counts bytes accepted, which may still be on their way to the file. The view keeps its
        // own length, so size() holds even though the string behind it may have been moved away;
        // its characters must not be read here.
        upload.committed += data.size();
        response = status(id, upload);
    } else if (request.has_commit_upload()) {
        // The order matters: settle() waits for the last chunk and reports failed writes before
        // the digest is taken. A refused commit keeps the entry, so the client can still query or
        // abort it.
        if (upload.committed != upload.size || !upload.file->settle() ||
            (!upload.sha256.empty() && upload.file->contentsSha256() != upload.sha256)) {
            lock.unlock();
            context.reply(errorResponse("digest_mismatch", "upload does not match its digest"));
            return;
        }
        auto local = resolve(upload.path);
        // The mode is set before the rename, so the destination never appears with the temporary
        // file's private mode. The rename then replaces an existing file in one step.
        fs::permissions(upload.temporary, static_cast<fs::perms>(upload.mode));
        fs::rename(upload.temporary, *local);
        upload.state = "completed";
        response = status(id, upload);
        // Ends the life of upload and found, so the status had to be built before. The "completed"
        // state is seen in this reply alone; a later query gets not_found.
        uploads_.erase(found);
    } else if (request.has_abort_upload()) {
        std::error_code ignored;
        // The name goes while the descriptor is still open, and an append may still be writing to
        // it. Erasing the entry below drops the file object, whose destructor waits for that
        // append and then closes the descriptor.
        fs::remove(upload.temporary, ignored);
        upload.state = "aborted";
        response = status(id, upload);
        uploads_.erase(found);
    } else {
        response = status(id, upload);
    }
    lock.unlock();
    context.reply(std::move(response));
}

// Opens no transfer on the server: the client gets the size, the chunk limit and a snapshot token,
// then asks for the chunks by path and token. The digest of the whole file costs a full read, so
// it is made on request only.
void FileService::download(RequestContext& context) {
    const auto& begin = context.request().begin_download();
    auto local = resolve(begin.path());
    std::error_code failure;
    if (!local || !fs::is_regular_file(*local, failure)) {
        context.reply(errorResponse("not_found", "no such file"));
        return;
    }
    v1::Response response;
    auto& descriptor = *response.mutable_begin_download();
    *descriptor.mutable_metadata() = metadataOf(begin.path(), *local, true);
    descriptor.set_snapshot(snapshotOf(*local));
    if (begin.want_sha256()) {
        descriptor.set_sha256(fileSha256(*local));
    }
    descriptor.set_max_chunk_size(maximumChunkSize);
    context.reply(std::move(response));
}

void FileService::readChunk(RequestContext& context) {
    const auto& read = context.request().read_file_chunk();
    auto local = resolve(read.path());
    struct stat st {};
    // The file is examined again for every chunk, so a change in the middle of a download is
    // answered with an error instead of a mix of old and new bytes.
    if (!local || ::stat(local->c_str(), &st) != 0 || snapshotOf(st) != read.snapshot()) {
        context.reply(
            errorResponse("snapshot_changed", "the file changed since the download began"));
        return;
    }
    // A longer request is cut, not refused; the client has to go on from the length of the data it
    // received.
    const std::uint32_t length = std::min(read.length(), maximumChunkSize);
    std::string data;
    {
        std::lock_guard lock(mutex_);
        // One reader is kept for the whole service. Successive chunks of one file share its
        // descriptor, while two interleaved downloads reopen their files at each switch. Replacing
        // the reader closes the previous descriptor.
        if (!reader_ || reader_->path != *local || reader_->snapshot != read.snapshot()) {
            reader_ = std::make_unique<OpenReader>();
            reader_->path = *local;
            reader_->snapshot = read.snapshot();
            reader_->fd = ::open(local->c_str(), O_RDONLY | O_CLOEXEC);
        }
        data = readAt(reader_->fd, read.offset(), length);
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    v1::Response response;
    auto& chunk = *response.mutable_file_chunk();
    chunk.set_offset(read.offset());
    // Taken before compression, as in uploads, so the receiver checks it after decompressing.
    chunk.set_sha256(nerim::sha256(data));
    // For a 100-byte file, 10 bytes read at offset 90 reach 100 and set the flag. An empty file
    // sets it on its first read.
    chunk.set_eof(read.offset() + data.size() >= size);
    std::optional<std::string> compressed;
    if (NerimFilePayload::worthCompressing(data)) {
        compressed = NerimPayloadCompressor::compress(data);
    }
    if (compressed) {
        chunk.set_encoding(v1::PAYLOAD_ENCODING_ZSTD);
        chunk.set_uncompressed_size(static_cast<std::uint32_t>(data.size()));
        chunk.set_data(std::move(*compressed));
    } else {
        chunk.set_data(std::move(data));
    }
    context.reply(std::move(response));
}

void FileService::watch(RequestContext& context, const NerimTestServerConfig& config) {
    auto send = context.sender();
    // Copied, like the sender, so that the watch thread can go on sending without touching context
    // after this method has returned.
    const std::string requestID = context.request().request_id();
    const auto frameOf = [requestID](v1::Response response) {
        response.set_request_id(requestID);
        v1::WireMessage message;
        *message.mutable_response() = std::move(response);
        return message;
    };
    // Scripted batches replace the file system altogether: no inotify watch or thread is made.
    // After the batches, the stream gets the configured error, is finished, or stays open with
    // nothing more sent.
    if (config.scriptedWatchBatches) {
        for (const auto& batch : *config.scriptedWatchBatches) {
            v1::Response response;
            *response.mutable_file_changes() = batch;
            send(frameOf(std::move(response)), false);
        }
        if (config.watchErrorAfterBatches) {
            v1::Response response;
            *response.mutable_error() = *config.watchErrorAfterBatches;
            send(frameOf(std::move(response)), true);
        } else if (config.endWatchAfterScriptedBatches) {
            context.finisher()();
        }
        context.keepStream([](const v1::WireMessage&) {}, [] {});
        return;
    }
    auto thread = std::make_shared<WatchThread>();
    // Non-blocking, so that the thread's read loop ends when the queue is drained instead of
    // waiting for the next event.
    thread->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (thread->fd < 0 || ::pipe2(thread->wake, O_CLOEXEC) != 0) {
        context.replyError("watch_failed", "cannot watch");
        return;
    }
    thread->recursive = context.request().watch_files().recursive();
    for (const auto& path : context.request().watch_files().paths()) {
        // A path that resolve refuses is skipped, and the watch goes on with the others.
        if (auto local = resolve(path)) {
            thread->addTree(*local, path);
        }
    }
    // The thread gets a plain pointer, because a shared one would let the thread keep its own
    // object alive. The watches_ list owns the object, and stop() joins the thread before it is
    // destroyed.
    WatchThread* raw = thread.get();
    thread->thread = std::thread([raw, send, frameOf] {
        // The buffer is read as inotify_event records, so it needs their alignment.
        alignas(inotify_event) char buffer[8192];
        while (!raw->stopped.load()) {
            pollfd fds[2] = {{raw->fd, POLLIN, 0}, {raw->wake[0], POLLIN, 0}};
            ::poll(fds, 2, -1);
            // A stop wins over pending file events, which are then dropped unsent.
            if ((fds[1].revents & POLLIN) != 0) {
                return;
            }
            // Let a burst settle into one batch.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            v1::Response response;
            auto& changes = *response.mutable_file_changes();
            ssize_t n = 0;
            while ((n = ::read(raw->fd, buffer, sizeof buffer)) > 0) {
                // Events vary in length: a fixed header is followed by len bytes of name, padded
                // with null characters. The step at the loop's end therefore adds both, and the
                // name is read up to its first null.
                for (char* at = buffer; at < buffer + n;) {
                    auto* event = reinterpret_cast<inotify_event*>(at);
                    auto& change = *changes.add_changes();
                    const std::string name =
                        event->len > 0 ? std::string(event->name) : std::string();
                    // An event of a watched file itself names no entry: the path is the file's.
                    const auto& watched = raw->watched[event->wd];
                    change.set_path(name.empty() ? watched.path
                                                 : joinRequestPath(watched.path, name));
                    // A folder made (or moved in) below a recursive watch is watched from now.
                    if (raw->recursive && (event->mask & IN_ISDIR) != 0 &&
                        (event->mask & (IN_CREATE | IN_MOVED_TO)) != 0 && !name.empty()) {
                        // Inserting into a std::map moves no elements, so the reference watched
                        // stays valid while addTree adds entries. Walking the whole tree also
                        // covers subfolders that a moved-in folder brings with it.
                        raw->addTree(watched.local / name, change.path());
                    }
                    // A rename within the watch shows as two changes, "removed" for the old name
                    // and "created" for the new. Whatever is neither of these is "modified",
                    // including the close of a file that was open for writing.
                    change.set_kind((event->mask & (IN_CREATE | IN_MOVED_TO)) != 0 ? "created"
                                    : (event->mask & (IN_DELETE | IN_MOVED_FROM)) != 0
                                        ? "removed"
                                        : "modified");
                    // Once set, the flag holds for the rest of the batch. An overflow event has
                    // watch descriptor -1 and no name, so its change carries an empty path, and
                    // the flag is what tells the client that events were lost.
                    changes.set_rescan_required(changes.rescan_required() ||
                                                (event->mask & IN_Q_OVERFLOW) != 0);
                    at += sizeof(inotify_event) + event->len;
                }
            }
            if (changes.changes_size() > 0) {
                send(frameOf(std::move(response)), false);
            }
        }
    });
    {
        std::lock_guard lock(mutex_);
        // Added after the watches are in place and the thread is running, so when waitForWatches
        // returns true, changes made from then on are caught.
        watches_.push_back(thread);
    }
    watchesChanged_.notify_all();
    // The client finishes its send side right after the request, so only the server's end
    // stops a watch (the QUIC test server does not report a client's reset).
    context.keepStream([](const v1::WireMessage&) {}, [] {});
}

} // namespace nerim::test
