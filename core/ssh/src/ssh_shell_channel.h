#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <core/platform/one_shot_continuation.h>
#include <core/streaming/terminal_event_mailbox.h>

#include "ssh_channel_opening.h"

namespace nerim::detail {

// Above this many queued bytes a shell's channel data is left in libssh, so that the SSH window
// closes and the server stops sending; reading resumes below the low mark.
inline constexpr std::int64_t outputHighWater = 8 * 1024 * 1024;
inline constexpr std::int64_t outputLowWater = 2 * 1024 * 1024;

// One shell's session channel and its events. Lives in the connection's channel table; every
// member is touched only on the connection thread, the callbacks included (libssh runs them
// inside calls made there). The callbacks only record; the connection's loop acts afterwards,
// so a channel is never closed or freed inside its own callback.
class SSHShellChannel {
public:
    struct Write {
        std::string bytes;
        std::size_t taken = 0;
        std::shared_ptr<OneShotContinuation<void>> done;
    };

    SSHShellChannel(std::uint64_t id, ssh_channel channel, std::uint32_t rows,
                    std::uint32_t columns, std::shared_ptr<NerimTerminalEventMailbox> mailbox,
                    std::shared_ptr<OneShotContinuation<std::uint64_t>> opened);
    ~SSHShellChannel();
    SSHShellChannel(const SSHShellChannel&) = delete;
    SSHShellChannel& operator=(const SSHShellChannel&) = delete;

    std::uint64_t id() const { return id_; }
    // The open, pty and shell requests; a failure thrown by its advance fails the open, and
    // the caller drops the channel.
    SSHChannelOpening& opening() { return opening_; }
    const SSHChannelOpening& opening() const { return opening_; }
    std::shared_ptr<OneShotContinuation<std::uint64_t>> takeOpened() { return std::move(opened_); }

    // Sends a window change (pixel sizes 0); throws libssh's failure.
    void changeSize(std::uint32_t rows, std::uint32_t columns);

    void queueWrite(Write write);
    // Hands queued input to libssh as far as the window allows; throws libssh's failure.
    void flushWrites();
    void failWrites(const std::exception_ptr& error);

    // Reads what libssh kept while the consumer was behind, once it has caught up.
    void drainHeldOutput();
    bool held() const { return held_; }

    // Delivers an exit report once the server has sent its last byte (it may report the exit
    // while output still waits for window) and every byte was delivered. True when the channel
    // has nothing more to do: the server closed it and its events have ended.
    bool settle();

    // Ends the event stream (if still open) with the error or normally.
    void endEvents(const std::exception_ptr& error);

    // Closes and frees the libssh channel; later libssh events find no callbacks.
    void release();

    // Set by the owner before the first libssh call on the channel: what to run when held
    // output may be read again (from the consumer's thread).
    void setResumeReading(std::function<void()> resume) { resumeReading_ = std::move(resume); }

private:
    static int onData(ssh_session, ssh_channel, void* data, std::uint32_t length, int isStderr,
                      void* self);
    static void onEndOfData(ssh_session, ssh_channel, void* self);
    static void onClose(ssh_session, ssh_channel, void* self);
    static void onExitStatus(ssh_session, ssh_channel, int status, void* self);
    static void onExitSignal(ssh_session, ssh_channel, const char* signal, int core,
                             const char* message, const char* language, void* self);

    int takeData(const void* data, std::uint32_t length);
    void hold();

    std::uint64_t id_;
    ssh_channel channel_;
    ssh_channel_callbacks_struct callbacks_{};
    std::shared_ptr<NerimTerminalEventMailbox> mailbox_;
    std::shared_ptr<OneShotContinuation<std::uint64_t>> opened_;
    std::function<void()> resumeReading_;
    SSHChannelOpening opening_;
    std::deque<Write> writes_;
    std::optional<NerimTerminalEvent> exitReport_; // waits for the held output before it
    bool held_ = false;
    bool remoteEnded_ = false; // end of data or close: every output byte has come
    bool remoteClosed_ = false;
    bool eventsEnded_ = false;
};

} // namespace nerim::detail
