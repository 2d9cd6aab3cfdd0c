#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <core/platform/log.h>
#include <core/platform/one_shot_continuation.h>
#include <core/ssh/sftp/sftp_packet_cutter.h>
#include <core/ssh/sftp/sftp_packet_queue.h>

#include "ssh_channel_opening.h"

namespace nerim::detail {

// One SFTP operation's session channel with the "sftp" subsystem. Lives in the connection's
// table of SFTP channels; every member is touched only on the connection thread, the libssh
// callbacks included. Inbound normal data is cut into packets for the queue; the subsystem's
// standard error is only logged. Outbound packets wait here while the window is full.
class SSHSFTPChannel {
public:
    SSHSFTPChannel(std::uint64_t id, ssh_channel channel, std::shared_ptr<SFTPPacketQueue> queue,
                   std::shared_ptr<OneShotContinuation<std::uint64_t>> opened);
    ~SSHSFTPChannel();
    SSHSFTPChannel(const SSHSFTPChannel&) = delete;
    SSHSFTPChannel& operator=(const SSHSFTPChannel&) = delete;

    std::uint64_t id() const { return id_; }
    // The open and the subsystem request.
    SSHChannelOpening& opening() { return opening_; }
    const SSHChannelOpening& opening() const { return opening_; }
    std::shared_ptr<OneShotContinuation<std::uint64_t>> takeOpened() { return std::move(opened_); }

    void queueWrite(std::string packet);
    // Hands queued packets to libssh as far as the window allows; throws libssh's failure.
    void flushWrites();

    // True once the server closed the channel or the inbound stream broke: the queue has ended.
    bool finished() const { return finished_; }
    // Ends the queue with `error` (unless it ended already).
    void fail(const std::exception_ptr& error);
    const std::shared_ptr<SFTPPacketQueue>& queue() const { return queue_; }

    // Closes and frees the libssh channel after a last try to write what is queued; the queue
    // ends with invalidResponse (a channel that ended earlier keeps its error).
    void release();

private:
    static int onData(ssh_session, ssh_channel, void* data, std::uint32_t length, int isStderr,
                      void* self);
    static void onClose(ssh_session, ssh_channel, void* self);

    std::uint64_t id_;
    ssh_channel channel_;
    ssh_channel_callbacks_struct callbacks_{};
    std::shared_ptr<SFTPPacketQueue> queue_;
    std::shared_ptr<OneShotContinuation<std::uint64_t>> opened_;
    SFTPPacketCutter cutter_;
    Logger log_{"sftp"};
    SSHChannelOpening opening_;
    std::deque<std::string> writes_;
    std::size_t taken_ = 0; // of the first write
    bool finished_ = false;
};

} // namespace nerim::detail
