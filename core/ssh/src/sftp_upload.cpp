/*
 * Uploads a local file under a hidden temporary name and renames it to its destination once every
 * block is acknowledged and the handle is closed. uploadSFTPFile() opens the temporary file, lets
 * SFTPUpload::run() keep a window of WRITE requests in flight, then sends CLOSE, an optional
 * REMOVE of the old file, and RENAME. Local reads and the final local close go to the blocking
 * pool; the rest runs on the session's strand. A failure after the open is held until the local
 * file is closed and the remote leftovers are discarded.
 */
#include <random>
#include <system_error>

#include <core/platform/cancellation.h>
#include <core/ssh/sftp/nerim_sftp_error.h>
#include <core/ssh/sftp/sftp_replies.h>
#include <core/ssh/sftp/sftp_wire.h>

#include "sftp_transfer_window.h"
#include "sftp_transfers.h"

namespace nerim::detail {
namespace {

constexpr std::size_t maximumNameBytes = 255;
constexpr std::string_view temporaryMarker = ".nerim-upload-";
// Replies beyond the outstanding ones that a drain after a failure reads at most.
constexpr std::size_t strayReplyLimit = SFTPTransferWindow::maximumOutstanding;

std::string randomSuffix() {
    std::random_device device;
    std::uniform_int_distribution<std::uint32_t> digits;
    char text[9];
    std::snprintf(text, sizeof text, "%08x", digits(device));
    return text;
}

bool isServerStatus(const NerimSFTPError& error, std::uint32_t code) {
    return error.kind() == NerimSFTPError::Kind::server && error.code() == code;
}

std::string pathPayload(const std::string& path) {
    std::string payload;
    appendSFTPString(payload, path);
    return payload;
}

// A pipelined upload from an open local file into an open remote handle: WRITEs of one block
// each stay outstanding up to the window; the first failure in offset order stops the reading,
// and the replies still in flight are drained before it is thrown.
class SFTPUpload {
public:
    SFTPUpload(SFTPSession& session, BlockingPool& pool, std::string handle,
               std::shared_ptr<SFTPLocalFile> file, std::uint64_t total, NerimSFTPProgress progress)
        : session_(session), pool_(pool), handle_(std::move(handle)), file_(std::move(file)),
          total_(total), progress_(std::move(progress)) {}

    asio::awaitable<void> run() {
        std::exception_ptr stop;
        for (;;) {
            // Cancellation is looked at once per round and does not leave the loop: replies still
            // in flight are read first, and then `stop` is thrown ahead of a recorded failure.
            const bool cancelled = co_await isTaskCancelled();
            if (cancelled && !stop) {
                stop = std::make_exception_ptr(CancellationError());
            }
            if (!stop && !window_.failed()) {
                co_await request();
            }
            // request() has just filled the window if it could, so an empty one means the file is
            // finished, or sending has stopped and the last reply is in.
            if (window_.empty()) {
                break;
            }
            auto packet = co_await session_.nextPacket();
            const auto header = parseSFTPReplyHeader(packet);
            const auto block = window_.take(header.id);
            if (!block) {
                // Not a reply of this transfer: it fails, once the rest is in.
                window_.fail(0, std::make_exception_ptr(NerimSFTPError::invalidResponse()));
                // The 33rd stray packet ends the drain, so a peer that keeps sending unknown ids
                // cannot hold the loop.
                if (++strays_ > strayReplyLimit) {
                    break;
                }
                continue;
            }
            take(header, *block);
        }
        if (stop) {
            std::rethrow_exception(stop);
        }
        if (window_.failed()) {
            std::rethrow_exception(window_.failure());
        }
    }

private:
    // Tops the window up to 32 requests, reading more of the file only after the previous run is
    // used up. next_ is both the read position and the WRITE offset, so the two advance together.
    asio::awaitable<void> request() {
        while (!endOfFile_ && window_.hasRoom() && !window_.failed()) {
            if (readTaken_ == read_.size()) {
                // The local file is read in runs of several blocks: one pool call for many.
                auto file = file_;
                const auto offset = next_;
                auto read = [file, offset] { return file->readAt(offset, readRun); };
                try {
                    read_ = co_await pool_.run(std::move(read));
                } catch (...) {
                    // Recorded at the read's offset, so a failed reply for an earlier block, even
                    // one that comes in later, replaces it.
                    window_.fail(offset, std::current_exception());
                    co_return;
                }
                readTaken_ = 0;
                if (read_.empty()) {
                    endOfFile_ = true;
                    co_return;
                }
            }
            // A run of 150,000 bytes goes out as blocks of 65,536, 65,536 and 18,928; the short
            // tail is sent as it is, not joined with the next run.
            const auto length = static_cast<std::uint32_t>(
                std::min<std::size_t>(SFTPTransferWindow::blockSize, read_.size() - readTaken_));
            std::string payload;
            // 16 covers the two 4-byte string lengths and the 8-byte offset.
            payload.reserve(handle_.size() + length + 16);
            appendSFTPString(payload, handle_);
            appendSFTPUInt64(payload, next_);
            appendSFTPString(payload, std::string_view(read_).substr(readTaken_, length));
            window_.add(session_.sendRequest(sftp_message::write, payload), {next_, length});
            next_ += length;
            readTaken_ += length;
        }
    }

    void take(const SFTPReplyHeader& header, SFTPBlock block) {
        try {
            if (header.type != sftp_message::status) {
                throw NerimSFTPError::invalidResponse();
            }
            auto status = parseSFTPStatus(header.body);
            if (status.code != sftp_status::ok) {
                throw NerimSFTPError::server(status.code, std::move(status.message));
            }
        } catch (...) {
            window_.fail(block.offset, std::current_exception());
            return;
        }
        // Progress reports the gapless count, so a reply that arrives ahead of an earlier block
        // stays silent until the gap closes.
        if (window_.complete(block.offset, block.length) && progress_) {
            progress_(window_.contiguous(), total_);
        }
    }

    SFTPSession& session_;
    BlockingPool& pool_;
    const std::string handle_;
    const std::shared_ptr<SFTPLocalFile> file_;
    const std::uint64_t total_;
    static constexpr std::size_t readRun = 16 * SFTPTransferWindow::blockSize;
    std::uint64_t next_ = 0;
    std::string read_; // read from the local file, sent up to readTaken_
    std::size_t readTaken_ = 0;
    bool endOfFile_ = false;
    std::size_t strays_ = 0;
    SFTPTransferWindow window_;
    NerimSFTPProgress progress_;
};

// Fails with the file-exists error when something is at `path`.
asio::awaitable<void> requireAbsent(SFTPSession& session, const std::string& path) {
    // A STAT that succeeds is the failing case here; only the no-such-file status counts as
    // absent, and other errors are passed on.
    try {
        co_await session.request(sftp_message::stat, pathPayload(path));
    } catch (const NerimSFTPError& error) {
        if (isServerStatus(error, sftp_status::noSuchFile)) {
            co_return;
        }
        throw;
    }
    throw std::filesystem::filesystem_error("remote file exists", path,
                                            std::make_error_code(std::errc::file_exists));
}

// Removes what an upload left behind, as far as the channel still works.
asio::awaitable<void> discard(SFTPSession& session, const std::string* handle,
                              const std::string& temporary) {
    // CLOSE comes before REMOVE, since some servers refuse to delete an open file. If CLOSE
    // throws, REMOVE is not tried. Nothing escapes, so the caller can still throw its original
    // failure.
    try {
        if (handle) {
            co_await session.statusRequest(sftp_message::close, pathPayload(*handle));
        }
        co_await session.statusRequest(sftp_message::remove, pathPayload(temporary));
    } catch (...) {
        // The channel has ended or the server refused: nothing more can be done here.
    }
}

} // namespace

std::string lastPathComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string temporaryUploadPath(const std::string& remotePath, const std::string& suffix) {
    const auto slash = remotePath.rfind('/');
    const auto directory =
        slash == std::string::npos ? std::string() : remotePath.substr(0, slash + 1);
    auto name = lastPathComponent(remotePath);
    // With an eight-digit suffix, 255 - 1 - 14 - 8 leaves 232 bytes for the name. The 1 is the
    // leading dot.
    const auto room = maximumNameBytes - 1 - temporaryMarker.size() - suffix.size();
    // name[cut] is the first byte dropped. If a three-byte character starts at byte 231, byte 232
    // is a continuation byte, so cut steps back to 231 and the whole character goes.
    if (name.size() > room) {
        auto cut = room;
        // Never leave half of a UTF-8 sequence behind.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        name.resize(cut);
    }
    return directory + "." + name + std::string(temporaryMarker) + suffix;
}

asio::awaitable<void> uploadSFTPFile(SFTPSession& session, BlockingPool& pool,
                                     std::shared_ptr<SFTPLocalFile> localFile, std::uint64_t total,
                                     std::string remotePath, NerimSFTPUploadMode mode,
                                     NerimSFTPProgress progress) {
    if (mode == NerimSFTPUploadMode::keepExisting) {
        co_await requireAbsent(session, remotePath);
    }
    const auto temporary = temporaryUploadPath(remotePath, randomSuffix());
    std::string payload = pathPayload(temporary);
    // The exclusive flag makes the open fail when the temporary name is already taken, so the
    // WRITEs do not land in another file.
    appendSFTPUInt32(payload,
                     sftp_open_flags::write | sftp_open_flags::create | sftp_open_flags::exclusive);
    appendSFTPEmptyAttributes(payload);
    const auto handle = co_await session.handleRequest(sftp_message::open, std::move(payload));
    bool handleOpen = true;
    std::exception_ptr failure;
    try {
        SFTPUpload upload(session, pool, handle, localFile, total, std::move(progress));
        co_await upload.run();
        // Cleared before CLOSE is sent, so that a failing CLOSE is not followed by a second one
        // from discard().
        handleOpen = false;
        co_await session.statusRequest(sftp_message::close, pathPayload(handle));
        // A version 3 RENAME is not meant to replace an existing target, so the old file is
        // removed first. Finding nothing to remove is fine.
        if (mode == NerimSFTPUploadMode::replaceExisting) {
            try {
                co_await session.statusRequest(sftp_message::remove, pathPayload(remotePath));
            } catch (const NerimSFTPError& error) {
                if (!isServerStatus(error, sftp_status::noSuchFile)) {
                    throw;
                }
            }
        }
        auto rename = pathPayload(temporary);
        appendSFTPString(rename, remotePath);
        co_await session.statusRequest(sftp_message::rename, std::move(rename));
    } catch (...) {
        // Kept for later because co_await is not allowed inside a catch handler, and both clean-up
        // steps below need it.
        failure = std::current_exception();
    }
    auto closeLocal = [localFile] { localFile->close(); };
    co_await pool.run(std::move(closeLocal));
    if (failure) {
        co_await discard(session, handleOpen ? &handle : nullptr, temporary);
        std::rethrow_exception(failure);
    }
}

} // namespace nerim::detail
