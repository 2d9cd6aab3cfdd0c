/*
 * Downloads one remote file over an SFTP session into a new local file. One loop sends READs,
 * takes replies in whatever order they come, and matches them to blocks by request id through the
 * transfer window. Received bytes are gathered into runs and written on the blocking pool, and the
 * window learns of a block only after its write has finished. A failure tied to a block is
 * recorded in the window, which stops new requests while outstanding replies drain; other errors
 * leave the loop at once. In both cases pending writes are settled before the file is closed.
 */
#include <deque>
#include <vector>

#include <core/platform/cancellation.h>
#include <core/ssh/sftp/nerim_sftp_error.h>
#include <core/ssh/sftp/sftp_replies.h>
#include <core/ssh/sftp/sftp_wire.h>

#include "sftp_transfer_window.h"
#include "sftp_transfers.h"

namespace nerim::detail {
namespace {

// A pipelined download into an open local file: READs of up to one block stay outstanding up
// to the window, a short read has its remainder asked for again, and an empty DATA or end of
// file at an offset ends the file there.
class SFTPDownload {
public:
    SFTPDownload(SFTPSession& session, BlockingPool& pool, std::string handle,
                 std::shared_ptr<SFTPLocalFile> file, std::uint64_t total,
                 NerimSFTPProgress progress)
        : session_(session), pool_(pool), handle_(std::move(handle)), file_(std::move(file)),
          total_(total), end_(total), progress_(std::move(progress)) {}

    asio::awaitable<void> run() {
        std::exception_ptr stop;
        try {
            for (;;) {
                // Checked once per packet, before more requests go out.
                const bool cancelled = co_await isTaskCancelled();
                if (cancelled) {
                    throw CancellationError();
                }
                request();
                // Still empty after request() means nothing is outstanding and nothing is left to
                // ask for, or that a failure was recorded and its remaining replies have been
                // consumed.
                if (window_.empty()) {
                    break;
                }
                auto packet = co_await session_.nextPacket();
                co_await take(std::move(packet));
            }
            // The last run is usually below runLimit, so append() has not written it.
            co_await flush();
        } catch (...) {
            // Kept for later because co_await is not allowed inside a catch handler, and the
            // writes below must be awaited first.
            stop = std::current_exception();
        }
        // Nothing may touch the local file once this returns.
        while (!pending_.empty()) {
            co_await settleFirstWrite();
        }
        // An error that broke the loop takes precedence over one recorded in the window.
        if (stop) {
            std::rethrow_exception(stop);
        }
        if (window_.failed()) {
            std::rethrow_exception(window_.failure());
        }
    }

private:
    // Fills the window, unless a failure stopped the transfer.
    void request() {
        while (!window_.failed() && window_.hasRoom()) {
            SFTPBlock block;
            // Remainders go first: they lie below next_, so they fill gaps in front of data
            // already requested.
            if (!remainders_.empty()) {
                block = remainders_.front();
                remainders_.pop_front();
            } else if (next_ < end_) {
                // The last block is cut at end_: with a block size of 32768 and an end of 70000,
                // the lengths are 32768, 32768 and 4464.
                block = {next_, static_cast<std::uint32_t>(
                                    std::min<std::uint64_t>(sftpWindowBlock, end_ - next_))};
                next_ += block.length;
            } else {
                return;
            }
            // Only a remainder can get here, when a later reply has lowered end_ to its offset or
            // below.
            if (block.offset >= end_) {
                continue;
            }
            std::string payload;
            appendSFTPString(payload, handle_);
            appendSFTPUInt64(payload, block.offset);
            appendSFTPUInt32(payload, block.length);
            window_.add(session_.sendRequest(sftp_message::read, payload), block);
        }
    }

    // Handles one reply. An id the window does not know throws out of the loop, whereas an error
    // in the reply to a known block is recorded at that block's offset, so the loop can go on
    // draining.
    asio::awaitable<void> take(std::string packet) {
        const auto header = parseSFTPReplyHeader(packet);
        const auto block = window_.take(header.id);
        if (!block) {
            throw NerimSFTPError::invalidResponse(); // not a reply of this transfer
        }
        std::exception_ptr failure;
        try {
            if (header.type == sftp_message::data) {
                SFTPReader reader(header.body);
                const auto length = reader.readUInt32();
                // The length comes from the server: it must fit both the packet and the block
                // asked for, or bytes would be read past the packet or written over a neighbouring
                // block.
                if (length > reader.remaining() || length > block->length) {
                    throw NerimSFTPError::invalidResponse();
                }
                if (length == 0) {
                    end_ = std::min(end_, block->offset);
                } else {
                    if (length < block->length) {
                        // A block at 0 of 32768 bytes answered with 10000 leaves a remainder at
                        // 10000 of 22768 bytes.
                        remainders_.push_front({block->offset + length, block->length - length});
                    }
                    // The next requests leave before the local write.
                    request();
                    // The reader now stands just behind the length field, so what remains gives
                    // the position of the data in the packet.
                    const auto start = packet.size() - reader.remaining();
                    co_await append(*block, std::string_view(packet).substr(start, length));
                }
            } else if (header.type == sftp_message::status) {
                const auto status = parseSFTPStatus(header.body);
                if (status.code != sftp_status::endOfFile) {
                    throw NerimSFTPError::server(status.code, status.message);
                }
                // End of file is a normal answer here; min keeps the lowest end when several READs
                // lie past it.
                end_ = std::min(end_, block->offset);
            } else {
                throw NerimSFTPError::invalidResponse();
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            window_.fail(block->offset, failure);
        }
    }

    // Received blocks are written in runs of contiguous bytes, a few runs at a time, so that
    // the pool is not asked once per block.
    asio::awaitable<void> append(SFTPBlock block, std::string_view bytes) {
        // A run becomes a single write at one offset, so a block that does not continue it starts
        // a new run.
        if (!run_.bytes.empty() && block.offset != run_.offset + run_.bytes.size()) {
            co_await flush();
        }
        if (run_.bytes.empty()) {
            run_.offset = block.offset;
        }
        run_.bytes.append(bytes);
        // The received length is noted, not the requested one; a remainder is reported as a block
        // of its own.
        run_.blocks.push_back({block.offset, static_cast<std::uint32_t>(bytes.size())});
        if (run_.bytes.size() >= runLimit) {
            co_await flush();
        }
    }

    asio::awaitable<void> flush() {
        if (run_.bytes.empty()) {
            co_return;
        }
        // The write holds its own reference to the file and owns its bytes, so it depends on
        // nothing in this object.
        auto file = file_;
        const auto offset = run_.offset;
        auto write = [file, offset, bytes = std::move(run_.bytes)] {
            file->writeAt(offset, bytes);
        };
        // The pool starts the write at once; its outcome is collected later.
        pending_.push_back({std::move(run_.blocks), pool_.run(std::move(write))});
        run_ = {};
        // A third pending write makes the download wait for the oldest, which limits the data held
        // in memory when the disk is slower than the network.
        while (pending_.size() > maximumPendingWrites) {
            co_await settleFirstWrite();
        }
    }

    asio::awaitable<void> settleFirstWrite() {
        auto write = std::move(pending_.front());
        pending_.pop_front();
        std::exception_ptr failure;
        try {
            co_await std::move(write.done);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // The blocks of a run share one write, so its first offset stands for all of them, and
            // none is reported complete.
            window_.fail(write.blocks.front().offset, failure);
            co_return;
        }
        for (const auto& block : write.blocks) {
            if (window_.complete(block.offset, block.length) && progress_) {
                progress_(window_.contiguous(), total_);
            }
        }
    }

    struct Run {
        std::uint64_t offset = 0;
        std::string bytes;
        std::vector<SFTPBlock> blocks;
    };
    struct PendingWrite {
        std::vector<SFTPBlock> blocks;
        asio::awaitable<void> done;
    };
    static constexpr std::size_t runLimit = 1024 * 1024;
    static constexpr std::size_t maximumPendingWrites = 2;

    static constexpr std::uint32_t sftpWindowBlock = SFTPTransferWindow::blockSize;

    SFTPSession& session_;
    BlockingPool& pool_;
    const std::string handle_;
    const std::shared_ptr<SFTPLocalFile> file_;
    const std::uint64_t total_;
    std::uint64_t end_;      // the file ends here, as far as known
    std::uint64_t next_ = 0; // the next offset never asked for
    std::deque<SFTPBlock> remainders_;
    Run run_;
    std::deque<PendingWrite> pending_;
    SFTPTransferWindow window_;
    NerimSFTPProgress progress_;
};

// The size of the open file; `fallback` when the server tells none.
asio::awaitable<std::uint64_t> openFileSize(SFTPSession& session, const std::string& handle,
                                            std::uint64_t fallback) {
    std::string payload;
    appendSFTPString(payload, handle);
    SFTPReply reply;
    try {
        reply = co_await session.request(sftp_message::fstat, std::move(payload));
    } catch (const NerimSFTPError& error) {
        // Only an error answered by the server leads to the fallback; a broken connection or
        // malformed reply still ends the download.
        if (error.kind() != NerimSFTPError::Kind::server) {
            throw;
        }
        reply.type = 0; // a server without FSTAT: the listed size stands
    }
    if (reply.type == 0) {
        co_return fallback;
    }
    if (reply.type != sftp_message::attrs) {
        throw NerimSFTPError::invalidResponse();
    }
    SFTPReader reader(reply.body);
    const auto attributes = parseSFTPAttributes(reader);
    co_return attributes.hasSize ? attributes.size : fallback;
}

} // namespace

// Opens the remote file, learns its size, creates the local file and runs the transfer. Nothing
// here removes a partly written local file after a failure.
asio::awaitable<void> downloadSFTPFile(SFTPSession& session, BlockingPool& pool,
                                       std::string remotePath, std::uint64_t expectedSize,
                                       std::filesystem::path localFile,
                                       NerimSFTPProgress progress) {
    std::string payload;
    appendSFTPString(payload, remotePath);
    appendSFTPUInt32(payload, sftp_open_flags::read);
    appendSFTPEmptyAttributes(payload);
    // Outside the try block: if the open fails, there is no handle to close.
    const auto handle = co_await session.handleRequest(sftp_message::open, std::move(payload));
    std::shared_ptr<SFTPLocalFile> file;
    std::exception_ptr failure;
    try {
        // The file as it is now: one that grew since it was listed is read whole.
        const auto total = co_await openFileSize(session, handle, expectedSize);
        auto create = [localFile] {
            return std::make_shared<SFTPLocalFile>(SFTPLocalFile::create(localFile));
        };
        // Creating removes an existing file of that name, so it waits until the remote file is
        // open and its size is known.
        file = co_await pool.run(std::move(create));
        SFTPDownload download(session, pool, handle, file, total, std::move(progress));
        co_await download.run();
    } catch (...) {
        failure = std::current_exception();
    }
    // Not awaited, as replies to earlier READs may still be ahead of this one after a failure.
    session.closeHandleUnanswered(handle);
    // Null when the size request or the creation failed.
    if (file) {
        auto close = [file] { file->close(); };
        co_await pool.run(std::move(close));
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace nerim::detail
