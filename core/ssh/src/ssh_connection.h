#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <core/platform/one_shot_continuation.h>
#include <core/ssh/nerim_ssh_environment.h>
#include <core/ssh/nerim_ssh_error.h>
#include <core/streaming/terminal_event_mailbox.h>

#include "libssh_handles.h"
#include "ssh_sftp_channel.h"
#include "ssh_shell_channel.h"
#include "wake_event.h"

namespace nerim::detail {

struct SSHConnectRequest {
    std::string host;
    std::uint16_t port = 0;
    std::string username;
    SSHKeyHandle key;
    std::shared_ptr<NerimSSHKnownHostKeys> hostKeys;
    NerimSSHTimings timings;
};

// One SSH connection and the thread that owns it. The thread owns the ssh_session, its channels
// and every libssh call: it connects, checks the host key, authenticates, then serves posted
// requests, keeps the connection alive and notices its loss. Requests come from any thread as
// posted work (an eventfd wakes the thread); results go back through one-shot continuations,
// which resume each caller on its own executor.
// Thread safety: the public members may be called from any thread; the rest is the thread's.
class SSHConnection : public std::enable_shared_from_this<SSHConnection> {
    struct Private {};

public:
    SSHConnection(Private, SSHConnectRequest request);
    ~SSHConnection();
    SSHConnection(const SSHConnection&) = delete;
    SSHConnection& operator=(const SSHConnection&) = delete;

    // Starts the thread, which connects at once; `connected` gets the outcome.
    static std::shared_ptr<SSHConnection>
    start(SSHConnectRequest request, std::shared_ptr<OneShotContinuation<void>> connected);

    const std::string& endpoint() const { return endpoint_; }

    void openShell(std::uint32_t rows, std::uint32_t columns,
                   std::shared_ptr<NerimTerminalEventMailbox> mailbox,
                   std::shared_ptr<OneShotContinuation<std::uint64_t>> opened);
    void write(std::uint64_t channel, std::string bytes,
               std::shared_ptr<OneShotContinuation<void>> done);
    void resize(std::uint64_t channel, std::uint32_t rows, std::uint32_t columns,
                std::shared_ptr<OneShotContinuation<void>> done);
    void closeChannel(std::uint64_t channel, std::shared_ptr<OneShotContinuation<void>> done);

    // A session channel with the "sftp" subsystem whose inbound packets go to `queue`;
    // `opened` gets its id. Outbound packets are written in order; a failed write ends the
    // queue with libssh's error. Closing lets the queue end with invalidResponse.
    void openSFTP(std::shared_ptr<SFTPPacketQueue> queue,
                  std::shared_ptr<OneShotContinuation<std::uint64_t>> opened);
    void writeSFTP(std::uint64_t channel, std::string packet);
    void closeSFTP(std::uint64_t channel, std::shared_ptr<OneShotContinuation<void>> done);

    // Ends the connection; `stopped` resumes once the thread has let go of everything.
    void close(std::shared_ptr<OneShotContinuation<void>> stopped);
    // Waits for the thread's end, which follows at once once it has reported that it stopped
    // (after `stopped`, or after a failed connect). Not on the connection thread.
    void join();
    // `lost` gets the cause once the connection is lost (connectionClosed or timedOut); it is
    // cancelled when the connection is closed by its owner or fails to connect.
    void whenLost(std::shared_ptr<OneShotContinuation<NerimSSHError>> lost);

private:
    using Job = std::function<void()>;

    // Runs `job` on the thread; false (and nothing runs) once the thread has finished.
    bool post(Job job);
    void run(std::shared_ptr<OneShotContinuation<void>> connected);
    void runJobs();

    // Connecting, on the thread; throws the failure of the attempt.
    void establish();
    bool waitForSocket(int fd, short events, SteadyTime deadline);
    void handshake(SteadyTime deadline);
    void authenticate(SteadyTime deadline);
    std::exception_ptr sessionFailure(bool authenticated) const;
    bool peerClosed() const;

    // Serving, on the thread, until closed or lost.
    void serve();
    void advanceChannels();
    void failChannel(std::map<std::uint64_t, std::unique_ptr<SSHShellChannel>>::iterator it,
                     const std::exception_ptr& error);
    void advanceSFTPChannels();
    void watchLiveness(SteadyTime now);
    int pollTimeout(SteadyTime now) const;
    void reportLoss(const NerimSSHError& cause);
    // The failure of work that comes when nothing is served: the loss cause, or connectionClosed.
    std::exception_ptr endOfService();
    // A new libssh channel for an open that may start now; null once `opened` has failed.
    ssh_channel newChannelFor(const std::shared_ptr<OneShotContinuation<std::uint64_t>>& opened);
    void tearDown();
    void finish();

    const std::string endpoint_;
    SSHConnectRequest request_;
    std::shared_ptr<WakeEvent> wake_;
    std::mutex joinLock_;
    std::thread thread_; // joined under joinLock_

    // Guarded by lock_: posted work, and whether the thread still takes any.
    std::mutex lock_;
    std::deque<Job> jobs_;
    bool finished_ = false;
    std::vector<std::shared_ptr<OneShotContinuation<void>>> stopWaiters_;
    std::optional<NerimSSHError> lossCause_;
    std::vector<std::shared_ptr<OneShotContinuation<NerimSSHError>>> lossWaiters_;

    // The thread's own.
    int socket_ = -1; // ours until the session takes it
    SSHSessionHandle session_;
    bool closeRequested_ = false;
    bool lost_ = false;
    bool serving_ = false;
    std::map<std::uint64_t, std::unique_ptr<SSHShellChannel>> channels_;
    std::map<std::uint64_t, std::unique_ptr<SSHSFTPChannel>> sftpChannels_;
    std::uint64_t nextChannel_ = 1;
    ssh_counter_struct received_{};
    std::uint64_t lastReceivedBytes_ = 0;
    SteadyTime lastReceived_{};
    SteadyTime lastKeepalive_{};
};

} // namespace nerim::detail
