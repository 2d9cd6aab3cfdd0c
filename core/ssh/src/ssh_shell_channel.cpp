/*
 * Connects a libssh shell channel to a terminal event mailbox. Output flows from onData to the
 * mailbox until outputHighWater is reached; then it stays in libssh until drainHeldOutput() moves
 * it on. The end, close and exit callbacks only record what happened, and settle() turns that into
 * the final events once no output is held. Writes queue up in order, and each one's continuation
 * resumes when libssh has taken its last byte.
 */
#include "ssh_shell_channel.h"

#include <array>

#include <core/ssh/nerim_ssh_error.h>

#include "ssh_channel_io.h"

namespace nerim::detail {
namespace {

constexpr const char* terminalType = "xterm-256color";

} // namespace

SSHShellChannel::SSHShellChannel(std::uint64_t id, ssh_channel channel, std::uint32_t rows,
                                 std::uint32_t columns,
                                 std::shared_ptr<NerimTerminalEventMailbox> mailbox,
                                 std::shared_ptr<OneShotContinuation<std::uint64_t>> opened)
    : id_(id), channel_(channel), mailbox_(std::move(mailbox)), opened_(std::move(opened)),
      opening_(channel, {[rows, columns](ssh_channel opening) {
                             // libssh takes columns before rows, the reverse of this class's own
                             // order. The terminal request is listed ahead of the shell request
                             // because the shell is to start on that terminal.
                             return ssh_channel_request_pty_size(opening, terminalType,
                                                                 static_cast<int>(columns),
                                                                 static_cast<int>(rows));
                         },
                         &ssh_channel_request_shell}) {
    ssh_callbacks_init(&callbacks_);
    callbacks_.userdata = this;
    callbacks_.channel_data_function = &SSHShellChannel::onData;
    callbacks_.channel_eof_function = &SSHShellChannel::onEndOfData;
    callbacks_.channel_close_function = &SSHShellChannel::onClose;
    callbacks_.channel_exit_status_function = &SSHShellChannel::onExitStatus;
    callbacks_.channel_exit_signal_function = &SSHShellChannel::onExitSignal;
    ssh_set_channel_callbacks(channel_, &callbacks_);
}

SSHShellChannel::~SSHShellChannel() {
    release();
}

void SSHShellChannel::release() {
    if (!channel_) {
        return;
    }
    closeChannel(channel_, &callbacks_);
    channel_ = nullptr;
}

// Only SSH_ERROR counts as a failure; other results return normally. The arguments swap places
// here too, columns first.
void SSHShellChannel::changeSize(std::uint32_t rows, std::uint32_t columns) {
    if (ssh_channel_change_pty_size(channel_, static_cast<int>(columns), static_cast<int>(rows)) ==
        SSH_ERROR) {
        throwChannelFailure(channel_);
    }
}

void SSHShellChannel::queueWrite(Write write) {
    writes_.push_back(std::move(write));
}

// Resumes where the last call stopped: with 30 of 50 bytes taken, it offers the remaining 20. An
// empty write skips the channel and completes as soon as it reaches the front, so it still waits
// for the writes before it.
void SSHShellChannel::flushWrites() {
    while (!writes_.empty()) {
        auto& write = writes_.front();
        if (write.taken < write.bytes.size()) {
            const auto written =
                writeToChannel(channel_, std::string_view(write.bytes).substr(write.taken));
            if (written == 0) {
                return; // the window is full: the rest goes when it opens
            }
            write.taken += written;
            if (write.taken < write.bytes.size()) {
                return;
            }
        }
        // The continuation is moved out before the pop destroys its entry, and resumes only after
        // the queue is consistent again.
        auto done = std::move(write.done);
        writes_.pop_front();
        done->resume();
    }
}

// Empties the queue before failing anyone, so no continuation runs while its write is still
// listed. The clear is needed because a moved-from deque has no guaranteed content.
void SSHShellChannel::failWrites(const std::exception_ptr& error) {
    auto writes = std::move(writes_);
    writes_.clear();
    for (auto& write : writes) {
        write.done->fail(error);
    }
}

// The unnamed int is the stderr flag. It is ignored, so both streams reach the terminal as the
// same kind of output.
int SSHShellChannel::onData(ssh_session, ssh_channel, void* data, std::uint32_t length, int,
                            void* self) {
    return static_cast<SSHShellChannel*>(self)->takeData(data, length);
}

void SSHShellChannel::onEndOfData(ssh_session, ssh_channel, void* self) {
    static_cast<SSHShellChannel*>(self)->remoteEnded_ = true;
}

// A close implies the end of data, so an exit report can go out even if no separate end-of-data
// message came.
void SSHShellChannel::onClose(ssh_session, ssh_channel, void* self) {
    auto* shell = static_cast<SSHShellChannel*>(self);
    shell->remoteEnded_ = true;
    shell->remoteClosed_ = true;
}

// The first report wins, be it a status or a signal; later ones are ignored.
void SSHShellChannel::onExitStatus(ssh_session, ssh_channel, int status, void* self) {
    auto* shell = static_cast<SSHShellChannel*>(self);
    if (!shell->exitReport_) {
        shell->exitReport_ = NerimTerminalEvents::Exited{static_cast<std::int32_t>(status)};
    }
}

void SSHShellChannel::onExitSignal(ssh_session, ssh_channel, const char* signal, int, const char*,
                                   const char*, void* self) {
    auto* shell = static_cast<SSHShellChannel*>(self);
    if (!shell->exitReport_) {
        shell->exitReport_ = NerimTerminalEvents::Error{std::string("process exited with signal ") +
                                                        (signal ? signal : "")};
    }
}

// Returns the number of bytes consumed; 0 leaves them in libssh's buffer for drainHeldOutput().
// The mark is tested before the push, so a packet that crosses it is still delivered whole and it
// is a later one that gets refused.
int SSHShellChannel::takeData(const void* data, std::uint32_t length) {
    if (eventsEnded_) {
        return static_cast<int>(length); // nobody reads any more
    }
    if (held_) {
        return 0; // keep the order: held bytes go first
    }
    if (mailbox_->reservedBytes() >= outputHighWater) {
        hold();
        return 0;
    }
    mailbox_->push(NerimTerminalEvents::Output{
        std::string(static_cast<const char*>(data), static_cast<std::size_t>(length))});
    return static_cast<int>(length);
}

void SSHShellChannel::hold() {
    held_ = true;
    mailbox_->notifyWhenBelow(outputLowWater, resumeReading_);
}

// Reads what libssh buffered while output was held, first stdout (0), then stderr (1). If the
// mailbox fills up again, it goes back to holding and leaves the rest in libssh for the next call.
void SSHShellChannel::drainHeldOutput() {
    if (!held_ || !channel_) {
        return;
    }
    held_ = false;
    std::array<char, 65536> buffer{};
    for (int stream : {0, 1}) {
        for (;;) {
            const int n = ssh_channel_read_nonblocking(
                channel_, buffer.data(), static_cast<std::uint32_t>(buffer.size()), stream);
            // Zero means nothing is buffered now, and a negative result is an error or end of
            // file; either one ends only this stream's loop.
            if (n <= 0) {
                break;
            }
            // Once events have ended the bytes are still read but dropped, which empties libssh's
            // buffer.
            if (!eventsEnded_) {
                mailbox_->push(NerimTerminalEvents::Output{
                    std::string(buffer.data(), static_cast<std::size_t>(n))});
            }
            if (!eventsEnded_ && mailbox_->reservedBytes() >= outputHighWater) {
                hold();
                return;
            }
        }
    }
}

// Returns true once the server has closed the channel and no output is held. For example, exit
// status 0 followed by end of data pushes Exited with 0 and finishes the mailbox without an error;
// the later close then only yields true. A close with no exit report finishes it with
// invalidChannel.
bool SSHShellChannel::settle() {
    if (held_) {
        return false;
    }
    // Waits for the end of data as well, because an exit status can arrive before the last output
    // and must not overtake it.
    if (exitReport_ && remoteEnded_ && !eventsEnded_) {
        mailbox_->push(*exitReport_);
        endEvents(nullptr);
    }
    if (remoteClosed_) {
        endEvents(std::make_exception_ptr(NerimSSHError(NerimSSHError::Kind::invalidChannel)));
        return true;
    }
    return false;
}

// The first ending stands, so a close after a normal exit cannot replace it with an error. A null
// error means a normal end.
void SSHShellChannel::endEvents(const std::exception_ptr& error) {
    if (eventsEnded_) {
        return;
    }
    eventsEnded_ = true;
    mailbox_->finish(error);
}

} // namespace nerim::detail
