/*
 * Fixture and helpers for the SFTP tests. A test may start a server with its own subsystem first;
 * otherwise the first use of client() starts one with sftp-server and connects to it. The upload,
 * download, stat and list helpers wrap a client coroutine, run it to its end and hand back a value
 * or an SSHFailure in place of an exception. Server, connection and remote folder belong to the
 * fixture and last for one test.
 */
#pragma once

#include <fstream>
#include <iterator>
#include <mutex>

#include <core/platform/task.h>

#include "ssh_fixture.h"

namespace nerim::testing {

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty string.
inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    // The temporary stream is flushed and closed at the end of the statement, so the server sees
    // the whole file as soon as this returns.
    std::ofstream(path, std::ios::binary) << bytes;
}

// Bytes that differ from block to block, so that a block written at the wrong offset shows.
inline std::string patterned(std::size_t size, unsigned seed = 1) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // The first term repeats every 256 bytes, and i / 65536 shifts the pattern by one for each
        // 64 KiB block. With seed 1, byte 0 is 1 and byte 65536 is 2, so swapped neighbouring
        // blocks differ.
        bytes[i] = static_cast<char>((i * 131 + i / 65536 + seed) & 0xFF);
    }
    return bytes;
}

// What the scripted peer's made-up file holds.
inline std::string peerContent(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // The same formula as patterned() with seed 0; byte 2 is 262 & 0xFF, which is 6.
        bytes[i] = static_cast<char>((i * 131 + i / 65536) & 0xFF);
    }
    return bytes;
}

// Progress reports as they came, from the transfer's strand.
class ProgressLog {
public:
    NerimSFTPProgress handler() {
        // Captures this, so the log must live until the transfer has stopped reporting.
        return [this](std::uint64_t done, std::uint64_t total) {
            std::lock_guard guard(lock_);
            reports_.emplace_back(done, total);
            if (onReport_) {
                // Runs with lock_ held, so the action must not call reports(): the mutex is not
                // recursive.
                onReport_(done);
            }
        };
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports() const {
        std::lock_guard guard(lock_);
        return reports_;
    }
    // Set the action before the transfer starts, as onReport_ is written without the lock.
    void onReport(std::function<void(std::uint64_t)> action) { onReport_ = std::move(action); }

private:
    mutable std::mutex lock_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports_;
    std::function<void(std::uint64_t)> onReport_;
};

// A real sshd whose "sftp" subsystem is OpenSSH's sftp-server, or the scripted peer.
class SFTPTest : public SSHTest {
protected:
    SFTPTest() {
        remote_ = folder_ / "remote";
        std::filesystem::create_directories(remote_);
    }

    // To use other settings, call this before client(), which starts the default server only when
    // none exists.
    void startServer(std::vector<std::string> extra = {
                         "Subsystem sftp /usr/lib/openssh/sftp-server"}) {
        test::LocalSSHDOptions options;
        options.authorizedKeys = {identity_.authorizedKey()};
        options.extraConfig = std::move(extra);
        // emplace destroys a server from an earlier call before it builds the new one.
        sshd_.emplace(options);
    }

    // The scripted peer with the given script ("<mode> <file size>").
    void startPeer(const std::string& script) {
        // The script is written before the server starts, so it is in place when a session
        // launches the peer.
        writeFile(folder_ / "script", script + "\n");
        startServer({"Subsystem sftp " + std::string(NERIM_SFTP_PEER) + " " +
                     (folder_ / "script").string() + " " + (folder_ / "record").string()});
    }

    // The packets the peer received, each as hex of type byte and payload.
    std::vector<std::string> received() const {
        // Without a record file the stream fails at once and the list is empty.
        std::ifstream in(folder_ / "record");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    // Connects on the first call and returns that same connection afterwards, so timings have an
    // effect only on the first call.
    std::shared_ptr<NerimSSHClient> client(NerimSSHTimings timings = {}) {
        if (!sshd_) {
            startServer();
        }
        if (!client_) {
            client_ = connected(sshd_->port(), identity_, timings);
        }
        return client_;
    }

    // The destructor body runs before the members are destroyed, so the server is still up while
    // the connection closes.
    ~SFTPTest() override { close(client_); }

    // The largest transfers take tens of seconds under ThreadSanitizer on a busy machine.
    static constexpr std::chrono::seconds transferTimeout{180};

    // Turns an operation that may throw into a value: index 0 holds the result, index 1 the
    // described failure.
    template <class T, class F>
    Attempt<T> run(F operation, std::chrono::seconds timeout = std::chrono::seconds(60)) {
        return runSync(
            core_.executor(),
            [operation]() mutable -> asio::awaitable<Attempt<T>> {
                std::optional<SSHFailure> failure;
                try {
                    if constexpr (std::is_void_v<T>) {
                        co_await operation();
                        // A void operation has no result to return, so success is built explicitly
                        // as index 0.
                        co_return Attempt<T>(std::in_place_index<0>);
                    } else {
                        co_return co_await operation();
                    }
                } catch (...) {
                    failure = describe(std::current_exception());
                }
                // Reached only after the catch block has filled failure, since both branches of
                // the try return.
                co_return *failure;
            },
            timeout);
    }

    // Returns an empty optional on success. Without a log the progress handler is an empty
    // function object.
    std::optional<SSHFailure> upload(const std::filesystem::path& local, const std::string& remote,
                                     NerimSFTPUploadMode mode = NerimSFTPUploadMode::keepExisting,
                                     ProgressLog* progress = nullptr) {
        auto c = client();
        auto* pool = &pool_;
        auto handler = progress ? progress->handler() : NerimSFTPProgress();
        // The lambda holds the client by shared pointer, but the pool by plain pointer, which is
        // valid because pool_ is a member of the fixture.
        auto transfer = [c, pool, local, remote, mode, handler] {
            return c->upload(*pool, local, remote, mode, handler);
        };
        return attempt(transfer, transferTimeout);
    }

    std::optional<SSHFailure> download(const std::string& remote, std::uint64_t expected,
                                       const std::filesystem::path& local,
                                       ProgressLog* progress = nullptr) {
        auto c = client();
        auto* pool = &pool_;
        auto handler = progress ? progress->handler() : NerimSFTPProgress();
        auto transfer = [c, pool, remote, expected, local, handler] {
            return c->download(*pool, remote, expected, local, handler);
        };
        return attempt(transfer, transferTimeout);
    }

    Attempt<NerimRemoteFile> stat(const std::string& path) {
        auto c = client();
        return run<NerimRemoteFile>([c, path] { return c->stat(path); });
    }

    // The default limit equals the size of the largest directory that the listing test makes.
    Attempt<std::vector<NerimRemoteFile>> list(const std::string& path,
                                               std::size_t entryLimit = 100'000) {
        auto c = client();
        return run<std::vector<NerimRemoteFile>>(
            [c, path, entryLimit] { return c->listDirectory(path, entryLimit); });
    }

    // Finds temporary upload files by the marker in their names, so a test can tell whether a
    // transfer cleaned up. Subfolders are not searched.
    std::vector<std::string> leftovers(const std::filesystem::path& directory) const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(directory)) {
            const auto name = entry.path().filename().string();
            if (name.find(".nerim-upload-") != std::string::npos) {
                names.push_back(name);
            }
        }
        return names;
    }

    // Members are destroyed in reverse order: the client reference goes first, then the server,
    // and the pool after both.
    BlockingPool pool_{ThreadCount{2}};
    std::filesystem::path remote_;
    std::optional<test::LocalSSHD> sshd_;
    std::shared_ptr<NerimSSHClient> client_;
};

inline void expectSFTPFailure(const std::optional<SSHFailure>& failure, NerimSFTPError::Kind kind) {
    // A fatal assertion leaves only this function, which is enough to keep the lines below from
    // reading an empty optional; the calling test goes on.
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->type, "NerimSFTPError") << failure->text;
    EXPECT_EQ(failure->sftpKind, kind) << failure->text;
}

} // namespace nerim::testing
