/*
 * Runs one SSH connection on a thread of its own. start() launches the thread, and run() takes it
 * through establish(), serve(), tearDown() and finish(). Calls from other threads become jobs:
 * post() queues them and wakes the poll, the connection thread runs them, and answers go back
 * through one-shot continuations. The channels, the libssh session and flags such as
 * closeRequested_ and lost_ therefore belong to that thread, while lock_ guards the job queue,
 * finished_, lossCause_ and the two waiter lists. finish() answers whatever is left and refuses
 * later jobs.
 */
#include "ssh_connection.h"

#include <algorithm>
#include <csignal>
#include <string_view>

#include <libssh/server.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <core/platform/cancellation.h>

#include "ssh_host_key_text.h"
#include "tcp_connect.h"

namespace nerim::detail {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// The host-key kinds a stored key may have, so that one endpoint's text is stable.
constexpr const char* hostKeyAlgorithms =
    "ssh-ed25519,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256,rsa-sha2-512";
constexpr const char* publicKeyTypes = "ssh-ed25519,rsa-sha2-512";
constexpr milliseconds pollCap{1000};
// During connect libssh may wait to write as well as to read; a short poll covers both.
constexpr milliseconds connectPollCap{50};

std::exception_ptr sshError(NerimSSHError::Kind kind) {
    return std::make_exception_ptr(NerimSSHError(kind));
}

// Inside a catch block: what a failed channel step reports, the connection's loss when the
// session went with it.
std::exception_ptr channelFailure(ssh_session session) {
    if (!ssh_is_connected(session)) {
        return sshError(NerimSSHError::Kind::connectionClosed);
    }
    return std::current_exception();
}

// Moves a channel's opening on as far as libssh answers now and resumes its opener the moment
// it is open. True when the channel is open; throws a step's failure or timeout.
template <typename Channel>
bool openChannel(Channel& channel, SteadyTime now, Clock::duration stepTimeout) {
    if (channel.opening().open()) {
        return true;
    }
    if (!channel.opening().advance(now, stepTimeout)) {
        return false;
    }
    channel.takeOpened()->resume(channel.id());
    return true;
}

// Drains the wake event, which would otherwise stay readable and make each following poll return
// at once. The posted jobs themselves run at the top of the next round in serve().
int onWake(socket_t, int, void* wake) {
    static_cast<WakeEvent*>(wake)->drain();
    return 0;
}

// The added millisecond makes up for the cast rounding down: with 2.4 ms left the poll waits 3 ms
// and does not wake just short of the deadline. A deadline already passed gives 1 ms, and one 5 s
// away gives the cap.
int millisecondsUntil(Clock::time_point deadline, Clock::time_point now, milliseconds cap) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - now) + milliseconds(1);
    return static_cast<int>(std::clamp(left, milliseconds(1), cap).count());
}

void setOption(ssh_session session, ssh_options_e option, const void* value) {
    if (ssh_options_set(session, option, value) != SSH_OK) {
        throw NerimSSHLibraryError(ssh_get_error(session));
    }
}

} // namespace

// endpoint_ reads `request` before request_ moves it away. Members are initialized in declaration
// order, so endpoint_ has to stay declared ahead of request_.
SSHConnection::SSHConnection(Private, SSHConnectRequest request)
    : endpoint_(request.host + ":" + std::to_string(request.port)), request_(std::move(request)),
      wake_(std::make_shared<WakeEvent>()) {}

void SSHConnection::join() {
    std::lock_guard guard(joinLock_);
    // A thread cannot join itself, so a call from the connection thread returns at once. joinLock_
    // lets several callers wait: the later ones find the thread no longer joinable.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
        thread_.join();
    }
}

SSHConnection::~SSHConnection() {
    if (thread_.joinable()) {
        // The thread holds the connection until its very end, so the last owner is either the
        // thread itself (which lets go as it returns) or a caller after it has finished.
        if (thread_.get_id() == std::this_thread::get_id()) {
            // Destroying a std::thread that is still joinable ends the process, and a thread
            // cannot join itself, so detaching is what remains.
            thread_.detach();
        } else {
            thread_.join();
        }
    }
}

std::shared_ptr<SSHConnection>
SSHConnection::start(SSHConnectRequest request,
                     std::shared_ptr<OneShotContinuation<void>> connected) {
    auto connection = std::make_shared<SSHConnection>(Private{}, std::move(request));
    // The lambda owns a reference, which keeps the connection alive for the raw `this` that jobs
    // capture, until run() has returned.
    connection->thread_ = std::thread([self = connection, connected]() mutable {
        self->run(std::move(connected));
        self.reset();
    });
    return connection;
}

bool SSHConnection::post(Job job) {
    {
        std::lock_guard guard(lock_);
        // finish() sets finished_ under the same lock and takes the queue with it, so an accepted
        // job is run and a refused one is reported to the caller; none is lost in between.
        if (finished_) {
            return false;
        }
        jobs_.push_back(std::move(job));
    }
    wake_->signal();
    return true;
}

void SSHConnection::runJobs() {
    std::deque<Job> jobs;
    {
        std::lock_guard guard(lock_);
        // Jobs run without lock_ held, because close()'s job takes it itself. A job posted
        // meanwhile waits for the next call.
        jobs.swap(jobs_);
    }
    for (auto& job : jobs) {
        job();
    }
}

void SSHConnection::run(std::shared_ptr<OneShotContinuation<void>> connected) {
    // A socket the peer closed must not raise SIGPIPE; libssh writes on this thread only.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    std::exception_ptr failure;
    if (!wake_->valid()) {
        failure = std::make_exception_ptr(NerimSSHTransportError("cannot create an eventfd"));
    } else {
        try {
            establish();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        // Everything is let go of before the caller hears of the failure.
        tearDown();
        finish();
        connected->fail(failure);
        return;
    }
    // A job posted right after this resume waits in jobs_ until serve() runs its first round, by
    // which time serving_ is set and newChannelFor() no longer refuses it.
    connected->resume();
    serve();
    tearDown();
    finish();
}

bool SSHConnection::waitForSocket(int fd, short events, SteadyTime deadline) {
    // Jobs run while connecting too, so close() can interrupt it. Opening a shell or SFTP channel
    // fails at this stage, because serving_ is still false.
    runJobs();
    if (closeRequested_) {
        throw CancellationError();
    }
    const auto now = Clock::now();
    if (now >= deadline) {
        throw NerimSSHError(NerimSSHError::Kind::timedOut);
    }
    pollfd fds[2] = {{wake_->fd(), POLLIN, 0}, {fd, events, 0}};
    // A negative fd means there is no socket to wait for, so just the wake event is polled. The
    // result is true only for activity on the socket; after a wake-up, a timeout or a poll error
    // it is false.
    const nfds_t count = fd >= 0 ? 2 : 1;
    const int ready = ::poll(fds, count, millisecondsUntil(deadline, now, connectPollCap));
    if (ready > 0 && (fds[0].revents & POLLIN)) {
        wake_->drain();
    }
    return ready > 0 && count == 2 && fds[1].revents != 0;
}

void SSHConnection::establish() {
    const auto& timings = request_.timings;
    WaitForSocket wait = [this](int fd, short events, SteadyTime deadline) {
        return waitForSocket(fd, events, deadline);
    };
    socket_ = connectTCP(request_.host, request_.port, Clock::now() + timings.lookupAndTCP, wake_,
                         wait, TCPOptions{timings.keepaliveAfter, timings.lossAfter});

    session_.reset(ssh_new());
    if (!session_) {
        throw NerimSSHLibraryError("cannot create an SSH session");
    }
    ssh_session session = session_.get();
    // Nothing from the user's OpenSSH setup: no configuration files, no known_hosts, no agent
    // and no identity files (only the one key given is ever offered).
    const int no = 0;
    setOption(session, SSH_OPTIONS_PROCESS_CONFIG, &no);
    setOption(session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    setOption(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
    setOption(session, SSH_OPTIONS_HOST, request_.host.c_str());
    setOption(session, SSH_OPTIONS_USER, request_.username.c_str());
    setOption(session, SSH_OPTIONS_HOSTKEYS, hostKeyAlgorithms);
    setOption(session, SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES, publicKeyTypes);
    setOption(session, SSH_OPTIONS_FD, &socket_);
    // Non-blocking mode makes the calls below return SSH_AGAIN instead of waiting, so that
    // waitForSocket() can check the deadline and a close request.
    ssh_set_blocking(session, 0);
    ssh_set_counters(session, &received_, nullptr);

    // One deadline covers both phases: with 10 s allowed, a handshake of 7 s leaves 3 s for
    // authentication.
    const auto deadline = Clock::now() + timings.handshakeAndAuth;
    handshake(deadline);
    ssh_key presented = nullptr;
    if (ssh_get_server_publickey(session, &presented) != SSH_OK) {
        throw NerimSSHLibraryError(ssh_get_error(session));
    }
    SSHKeyHandle hostKey(presented);
    // The host key is put to trust() before authenticate(), so a key it rejects by throwing ends
    // the attempt before the user name or a signature is sent.
    request_.hostKeys->trust(endpoint_, hostKeyText(hostKey.get()));
    authenticate(deadline);
}

void SSHConnection::handshake(SteadyTime deadline) {
    ssh_session session = session_.get();
    for (;;) {
        const int rc = ssh_connect(session);
        // Exactly one side may close the descriptor. As long as ssh_connect() has not adopted it,
        // socket_ keeps it for tearDown().
        if (socket_ >= 0 && ssh_get_fd(session) == socket_) {
            socket_ = -1; // the session owns it now and closes it when freed
        }
        if (rc == SSH_OK) {
            return;
        }
        if (rc != SSH_AGAIN) {
            std::rethrow_exception(sessionFailure(false));
        }
        waitForSocket(ssh_get_fd(session), POLLIN, deadline);
    }
}

void SSHConnection::authenticate(SteadyTime deadline) {
    ssh_session session = session_.get();
    int rc = SSH_AUTH_AGAIN;
    // The `none` attempt makes the server name its accepted methods, which ssh_userauth_list()
    // then returns; a server that needs no authentication lets the user in right here.
    while ((rc = ssh_userauth_none(session, nullptr)) == SSH_AUTH_AGAIN) {
        waitForSocket(ssh_get_fd(session), POLLIN, deadline);
    }
    if (rc == SSH_AUTH_SUCCESS) {
        return;
    }
    if (rc == SSH_AUTH_ERROR) {
        std::rethrow_exception(sessionFailure(false));
    }
    const int methods = ssh_userauth_list(session, nullptr);
    if (!(methods & SSH_AUTH_METHOD_PUBLICKEY)) {
        // The one key is never offered to a server that does not take keys.
        throw NerimSSHLibraryError(ssh_get_error(session));
    }
    while ((rc = ssh_userauth_publickey(session, nullptr, request_.key.get())) == SSH_AUTH_AGAIN) {
        waitForSocket(ssh_get_fd(session), POLLIN, deadline);
    }
    if (rc == SSH_AUTH_SUCCESS) {
        return;
    }
    if (rc == SSH_AUTH_ERROR) {
        std::rethrow_exception(sessionFailure(false));
    }
    // A refused key ends here, and so does partial success, where the server wants another method
    // as well.
    throw NerimSSHLibraryError(ssh_get_error(session));
}

bool SSHConnection::peerClosed() const {
    // libssh reports a socket that reached its end with this text and nothing else.
    const std::string_view text = ssh_get_error(session_.get());
    return text.find("Socket error: disconnected") != std::string_view::npos ||
           text.find("Connection reset by peer") != std::string_view::npos ||
           text.find("Broken pipe") != std::string_view::npos;
}

std::exception_ptr SSHConnection::sessionFailure(bool authenticated) const {
    if (peerClosed()) {
        return sshError(authenticated ? NerimSSHError::Kind::connectionClosed
                                      : NerimSSHError::Kind::authenticationClosed);
    }
    return std::make_exception_ptr(NerimSSHLibraryError(ssh_get_error(session_.get())));
}

void SSHConnection::serve() {
    ssh_session session = session_.get();
    SSHEventHandle event(ssh_event_new());
    if (!event || ssh_event_add_session(event.get(), session) != SSH_OK ||
        ssh_event_add_fd(event.get(), wake_->fd(), POLLIN, &onWake, wake_.get()) != SSH_OK) {
        reportLoss(NerimSSHError(NerimSSHError::Kind::connectionClosed));
        return;
    }
    // Both clocks start with the service, and the byte count is taken now so that handshake
    // traffic does not look like fresh data in watchLiveness().
    lastReceived_ = lastKeepalive_ = Clock::now();
    lastReceivedBytes_ = received_.in_bytes;
    serving_ = true;
    while (!closeRequested_ && !lost_) {
        // Order within a round: jobs first, so that a channel or write they add is advanced before
        // the poll sleeps; then the session check and liveness; the poll comes last.
        runJobs();
        if (closeRequested_) {
            break;
        }
        advanceChannels();
        advanceSFTPChannels();
        if (!ssh_is_connected(session) || (ssh_get_status(session) & SSH_CLOSED_ERROR)) {
            reportLoss(NerimSSHError(NerimSSHError::Kind::connectionClosed));
            break;
        }
        const auto now = Clock::now();
        watchLiveness(now);
        if (lost_) {
            break;
        }
        // A poll error by itself does not end the service; only together with a lost session does
        // it count as a loss.
        if (ssh_event_dopoll(event.get(), pollTimeout(now)) == SSH_ERROR &&
            (!ssh_is_connected(session) || (ssh_get_status(session) & SSH_CLOSED_ERROR))) {
            reportLoss(NerimSSHError(NerimSSHError::Kind::connectionClosed));
        }
    }
    // Cleared before tearDown() and finish(), so that leftover open, write and resize jobs are
    // answered with a failure instead of using a session that is gone.
    serving_ = false;
    ssh_event_remove_fd(event.get(), wake_->fd());
    ssh_event_remove_session(event.get(), session);
}

void SSHConnection::advanceChannels() {
    const auto channelRequest = request_.timings.channelRequest;
    for (auto it = channels_.begin(); it != channels_.end();) {
        auto& channel = *it->second;
        const auto now = Clock::now();
        try {
            if (!openChannel(channel, now, channelRequest)) {
                ++it;
                continue;
            }
            channel.flushWrites();
        } catch (...) {
            const auto error = channelFailure(session_.get());
            // openChannel() throwing leaves the channel unopened, and it is removed. Otherwise the
            // failure came from flushWrites(): only the queued writes fail, and the channel stays
            // in the map for the next round.
            if (!channel.opening().open()) {
                // it++ steps past the entry before failChannel() erases it; erasing from a
                // std::map leaves iterators to other entries valid.
                failChannel(it++, error);
            } else {
                channel.failWrites(error);
                ++it;
            }
            continue;
        }
        if (channel.settle()) {
            channel.failWrites(sshError(NerimSSHError::Kind::invalidChannel));
            channel.release();
            it = channels_.erase(it);
        } else {
            ++it;
        }
    }
}

void SSHConnection::advanceSFTPChannels() {
    const auto channelRequest = request_.timings.channelRequest;
    const auto silence = request_.timings.sftpReplySilence;
    for (auto it = sftpChannels_.begin(); it != sftpChannels_.end();) {
        auto& channel = *it->second;
        const auto now = Clock::now();
        std::exception_ptr failure;
        try {
            if (openChannel(channel, now, channelRequest)) {
                channel.flushWrites();
                const auto waiting = channel.queue()->waitingSince();
                // Catches a reply awaited too long: with a limit of 30 s and waiting since second
                // 100, the channel fails from second 130. The throw goes through channelFailure(),
                // so a lost session is reported as such.
                if (waiting && now - *waiting >= silence) {
                    throw NerimSSHError(NerimSSHError::Kind::timedOut);
                }
            }
        } catch (...) {
            failure = channelFailure(session_.get());
        }
        if (failure) {
            if (auto opened = channel.takeOpened()) {
                opened->fail(failure);
            }
            channel.fail(failure);
        }
        if (channel.finished()) {
            channel.release();
            it = sftpChannels_.erase(it);
        } else {
            ++it;
        }
    }
}

void SSHConnection::failChannel(
    std::map<std::uint64_t, std::unique_ptr<SSHShellChannel>>::iterator it,
    const std::exception_ptr& error) {
    auto channel = std::move(it->second);
    channels_.erase(it);
    if (auto opened = channel->takeOpened()) {
        opened->fail(error);
    }
    channel->endEvents(error);
    channel->release();
}

void SSHConnection::watchLiveness(SteadyTime now) {
    const auto& timings = request_.timings;
    if (received_.in_bytes != lastReceivedBytes_) {
        lastReceivedBytes_ = received_.in_bytes;
        lastReceived_ = now;
    }
    // Loss is checked before the keepalive. With keepaliveAfter 15 s and lossAfter 45 s, silence
    // from second 0 brings keepalives at 15 and 30 and a timeout at 45.
    if (now - lastReceived_ >= timings.lossAfter) {
        reportLoss(NerimSSHError(NerimSSHError::Kind::timedOut));
        return;
    }
    if (now - lastReceived_ >= timings.keepaliveAfter &&
        now - lastKeepalive_ >= timings.keepaliveAfter) {
        // libssh keeps one want-reply request outstanding: the first call collects the answer to
        // the previous keepalive when it came, so the second sends a new one.
        ssh_send_keepalive(session_.get());
        ssh_send_keepalive(session_.get());
        lastKeepalive_ = now;
    }
}

int SSHConnection::pollTimeout(SteadyTime now) const {
    const auto& timings = request_.timings;
    // Looks for the earliest moment at which a timer must be checked, so that a poll without
    // traffic still notices timeouts.
    auto next = lastReceived_ + timings.lossAfter;
    // The later of the two times counts, because watchLiveness() requires both to be old enough:
    // data at second 20, a keepalive at 30 and an interval of 15 s give 45.
    next = std::min(next, std::max(lastReceived_, lastKeepalive_) + timings.keepaliveAfter);
    for (const auto& [id, channel] : channels_) {
        if (!channel->opening().open()) {
            next = std::min(next, channel->opening().deadline());
        }
    }
    for (const auto& [id, channel] : sftpChannels_) {
        if (!channel->opening().open()) {
            next = std::min(next, channel->opening().deadline());
        } else if (const auto waiting = channel->queue()->waitingSince()) {
            next = std::min(next, *waiting + timings.sftpReplySilence);
        }
    }
    return millisecondsUntil(next, now, pollCap);
}

void SSHConnection::reportLoss(const NerimSSHError& cause) {
    lost_ = true;
    std::vector<std::shared_ptr<OneShotContinuation<NerimSSHError>>> waiters;
    {
        std::lock_guard guard(lock_);
        // The first cause stands. The waiters are resumed after the lock is released, so code they
        // run may take lock_, as whenLost() does.
        if (lossCause_) {
            return;
        }
        lossCause_ = cause;
        waiters.swap(lossWaiters_);
    }
    for (auto& waiter : waiters) {
        waiter->resume(cause);
    }
}

std::exception_ptr SSHConnection::endOfService() {
    std::lock_guard guard(lock_);
    return std::make_exception_ptr(
        lossCause_ ? *lossCause_ : NerimSSHError(NerimSSHError::Kind::connectionClosed));
}

void SSHConnection::tearDown() {
    const auto openFailure = endOfService();
    const auto channelEnd = sshError(NerimSSHError::Kind::invalidChannel);
    const auto writeFailure = sshError(NerimSSHError::Kind::connectionClosed);
    // Channels are released before the session is freed, since libssh channels belong to their
    // session.
    for (auto& [id, channel] : channels_) {
        if (auto opened = channel->takeOpened()) {
            opened->fail(openFailure);
        }
        channel->failWrites(writeFailure);
        channel->endEvents(channelEnd);
        channel->release();
    }
    channels_.clear();
    for (auto& [id, channel] : sftpChannels_) {
        if (auto opened = channel->takeOpened()) {
            opened->fail(openFailure);
        }
        channel->release();
    }
    sftpChannels_.clear();
    if (session_) {
        if (!lost_ && ssh_is_connected(session_.get())) {
            ssh_disconnect(session_.get());
        }
        session_.reset();
    }
    // Still set only if libssh never took the descriptor over; otherwise freeing the session has
    // closed it.
    if (socket_ >= 0) {
        ::close(socket_);
        socket_ = -1;
    }
    // The key is let go here, not with the last reference to the connection, which a caller may
    // hold much longer.
    request_.key.reset();
}

void SSHConnection::finish() {
    std::deque<Job> jobs;
    {
        std::lock_guard guard(lock_);
        finished_ = true;
        jobs.swap(jobs_);
    }
    // Work that came in meanwhile still gets its answer: nothing is served any more.
    for (auto& job : jobs) {
        job();
    }
    // Collected after the leftover jobs, because a close() among them adds its waiter to
    // stopWaiters_ as it runs.
    std::vector<std::shared_ptr<OneShotContinuation<void>>> stopped;
    std::vector<std::shared_ptr<OneShotContinuation<NerimSSHError>>> lossWaiters;
    {
        std::lock_guard guard(lock_);
        stopped.swap(stopWaiters_);
        lossWaiters.swap(lossWaiters_);
    }
    // Waiters left here saw no loss, because reportLoss() would have taken them, so they are
    // cancelled. The stop waiters come last, when everything is released.
    for (auto& waiter : lossWaiters) {
        waiter->cancel();
    }
    for (auto& waiter : stopped) {
        waiter->resume();
    }
}

ssh_channel
SSHConnection::newChannelFor(const std::shared_ptr<OneShotContinuation<std::uint64_t>>& opened) {
    if (!serving_) {
        opened->fail(endOfService());
        return nullptr;
    }
    ssh_channel raw = ssh_channel_new(session_.get());
    if (!raw) {
        opened->fail(std::make_exception_ptr(NerimSSHLibraryError(ssh_get_error(session_.get()))));
    }
    return raw;
}

void SSHConnection::openShell(std::uint32_t rows, std::uint32_t columns,
                              std::shared_ptr<NerimTerminalEventMailbox> mailbox,
                              std::shared_ptr<OneShotContinuation<std::uint64_t>> opened) {
    auto job = [this, rows, columns, mailbox, opened] {
        ssh_channel raw = newChannelFor(opened);
        if (!raw) {
            return;
        }
        const auto id = nextChannel_++;
        auto channel = std::make_unique<SSHShellChannel>(id, raw, rows, columns, mailbox, opened);
        // A weak reference, because the connection owns the channel and the channel is given this
        // callback; a strong one could form a cycle that is never freed.
        std::weak_ptr<SSHConnection> weak = weak_from_this();
        channel->setResumeReading([weak, id] {
            if (auto connection = weak.lock()) {
                SSHConnection* self = connection.get();
                connection->post([self, id] {
                    // The channel is looked up again by id, since it may have been closed between
                    // the post and the run.
                    if (auto found = self->channels_.find(id); found != self->channels_.end()) {
                        found->second->drainHeldOutput();
                    }
                });
            }
        });
        channel->opening().start(Clock::now() + request_.timings.channelRequest);
        channels_.emplace(id, std::move(channel));
    };
    if (!post(std::move(job))) {
        opened->fail(endOfService());
    }
}

void SSHConnection::write(std::uint64_t channel, std::string bytes,
                          std::shared_ptr<OneShotContinuation<void>> done) {
    auto job = [this, channel, bytes = std::move(bytes), done]() mutable {
        auto found = channels_.find(channel);
        if (!serving_ || found == channels_.end()) {
            done->fail(endOfService());
            return;
        }
        found->second->queueWrite({std::move(bytes), 0, done});
    };
    if (!post(std::move(job))) {
        done->fail(endOfService());
    }
}

void SSHConnection::resize(std::uint64_t channel, std::uint32_t rows, std::uint32_t columns,
                           std::shared_ptr<OneShotContinuation<void>> done) {
    auto job = [this, channel, rows, columns, done] {
        auto found = channels_.find(channel);
        if (!serving_ || found == channels_.end()) {
            done->fail(endOfService());
            return;
        }
        // An exception that left the job would pass through runJobs() and serve() and out of the
        // thread, which ends the process.
        try {
            found->second->changeSize(rows, columns);
            done->resume();
        } catch (...) {
            done->fail(std::current_exception());
        }
    };
    if (!post(std::move(job))) {
        done->fail(endOfService());
    }
}

void SSHConnection::closeChannel(std::uint64_t channel,
                                 std::shared_ptr<OneShotContinuation<void>> done) {
    auto job = [this, channel, done] {
        if (auto found = channels_.find(channel); found != channels_.end()) {
            auto shell = std::move(found->second);
            channels_.erase(found);
            const auto end = sshError(NerimSSHError::Kind::invalidChannel);
            shell->failWrites(end);
            shell->endEvents(end);
            shell->release();
        }
        done->resume();
    };
    if (!post(std::move(job))) {
        // A refused job means tearDown() is done and the channel gone with it, so closing has
        // succeeded.
        done->resume();
    }
}

void SSHConnection::openSFTP(std::shared_ptr<SFTPPacketQueue> queue,
                             std::shared_ptr<OneShotContinuation<std::uint64_t>> opened) {
    auto job = [this, queue, opened] {
        ssh_channel raw = newChannelFor(opened);
        if (!raw) {
            return;
        }
        // Shell and SFTP channels share one counter, so an id names one channel across both maps.
        const auto id = nextChannel_++;
        auto channel = std::make_unique<SSHSFTPChannel>(id, raw, queue, opened);
        channel->opening().start(Clock::now() + request_.timings.channelRequest);
        sftpChannels_.emplace(id, std::move(channel));
    };
    if (!post(std::move(job))) {
        opened->fail(endOfService());
    }
}

void SSHConnection::writeSFTP(std::uint64_t channel, std::string packet) {
    auto job = [this, channel, packet = std::move(packet)]() mutable {
        if (auto found = sftpChannels_.find(channel); found != sftpChannels_.end()) {
            found->second->queueWrite(std::move(packet));
        }
    };
    // A channel that is gone has ended its queue already, which tells the session.
    post(std::move(job));
}

void SSHConnection::closeSFTP(std::uint64_t channel,
                              std::shared_ptr<OneShotContinuation<void>> done) {
    auto job = [this, channel, done] {
        if (auto found = sftpChannels_.find(channel); found != sftpChannels_.end()) {
            auto sftp = std::move(found->second);
            sftpChannels_.erase(found);
            sftp->release();
        }
        done->resume();
    };
    if (!post(std::move(job))) {
        done->resume();
    }
}

void SSHConnection::close(std::shared_ptr<OneShotContinuation<void>> stopped) {
    auto job = [this, stopped] {
        // Set in a job so that only the connection thread touches the flag; waitForSocket() and
        // serve() act on it, and finish() resumes `stopped`.
        closeRequested_ = true;
        std::lock_guard guard(lock_);
        stopWaiters_.push_back(stopped);
    };
    if (!post(std::move(job))) {
        stopped->resume();
    }
}

void SSHConnection::whenLost(std::shared_ptr<OneShotContinuation<NerimSSHError>> lost) {
    std::optional<NerimSSHError> cause;
    bool ended = false;
    {
        std::lock_guard guard(lock_);
        cause = lossCause_;
        ended = finished_;
        // Checking and queuing under one lock leaves no gap in which a loss or the end could go
        // unnoticed. A recorded loss wins over the end, so a late caller still gets the cause.
        if (!cause && !ended) {
            lossWaiters_.push_back(lost);
            return;
        }
    }
    if (cause) {
        lost->resume(*cause);
    } else {
        lost->cancel();
    }
}

} // namespace nerim::detail
