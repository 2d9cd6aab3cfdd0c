/*
 * Moves bytes between a child's pseudo-terminal and its owner across two threads. The I/O thread
 * polls the master, the child's pidfd and an eventfd, and queues what it reads; a turn posted to
 * the executor hands the items to the owner in the order they were queued. Reading stops when the
 * queue reaches the high-water mark and restarts at the low one, so a slow owner holds the child
 * back instead of filling memory. send and terminate change state under the mutex, then wake the
 * I/O thread from its poll.
 */
#include "process_channel.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <terminal/model/log.h>

namespace brisel {

namespace {

// How long a terminated child may take to end after SIGHUP and SIGTERM before it gets SIGKILL.
constexpr int terminateGracePeriodMs = 3000;

// A pidfd names this one child, so the signal cannot reach another process that was given the same
// pid later.
int sendSignal(int pidFd, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidFd, signal, nullptr, 0));
}

std::string decimalBytes(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    for (auto byte : bytes) {
        text += std::to_string(byte);
        text += ' ';
    }
    return text;
}

} // namespace

// Synchronous delivery uses the marks 1 and 0: any chunk suspends reading, and only an empty queue
// resumes it. The master becomes non-blocking because readAvailable and flushWrites loop until
// EAGAIN.
ProcessChannel::ProcessChannel(ForkedChild child, std::string executable,
                               const std::shared_ptr<Executor>& executor, DeliveryMode delivery,
                               LocalProcess* owner)
    : executor_(executor), delivery_(delivery),
      highWaterBytes_(delivery == DeliveryMode::batched ? LocalProcess::pendingHighWaterBytes : 1),
      lowWaterBytes_(delivery == DeliveryMode::batched ? LocalProcess::pendingLowWaterBytes : 0),
      timeSlice_(LocalProcess::pendingTimeSliceNs), executable_(std::move(executable)),
      pidFd_(std::move(child.pidFd)), execStatus_(std::move(child.execStatus)),
      wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), readBuffer_(LocalProcess::readSize),
      owner_(owner), master_(std::move(child.masterFd)) {
    ::fcntl(master_.get(), F_SETFL, ::fcntl(master_.get(), F_GETFL) | O_NONBLOCK);
}

// Needs the channel to be in a shared_ptr already, which is why the constructor cannot start the
// thread itself.
void ProcessChannel::start() {
    std::thread([self = shared_from_this()] { self->run(); }).detach();
}

void ProcessChannel::send(std::vector<std::uint8_t> bytes) {
    {
        std::lock_guard lock(mutex_);
        // After termination, or once the master is closed, input is dropped without an error.
        if (terminating_ || !master_) {
            return;
        }
        if (debugIO_ == LocalProcess::DebugIO::on) {
            logLine(LogStream::standardError,
                    "[SEND-" + std::to_string(sendCount_) +
                        "] Queuing data to client: " + decimalBytes(bytes));
        }
        writes_.push_back({std::move(bytes), 0, sendCount_});
        ++sendCount_;
    }
    wake();
}

// Clears the queue as well, so a turn that is already posted finds nothing to deliver. The wake is
// needed because the I/O thread polls with no timeout.
void ProcessChannel::terminate() {
    owner_ = nullptr;
    {
        std::lock_guard lock(mutex_);
        terminating_ = true;
        pending_.clear();
        pendingBytes_ = 0;
        writes_.clear();
    }
    wake();
}

// Turns go on taking items off the queue and deliver drops them, so reading can continue for a
// child that nobody listens to.
void ProcessChannel::detach() {
    owner_ = nullptr;
}

int ProcessChannel::setWindowSize(const WindowSize& size) {
    // Holding the lock through the ioctl keeps closeMaster from closing the descriptor in the
    // middle of it.
    std::lock_guard lock(mutex_);
    if (!master_) {
        return -1;
    }
    return PseudoTerminalHelpers::setWinSize(master_.get(), size);
}

int ProcessChannel::masterFd() const {
    std::lock_guard lock(mutex_);
    return master_.get();
}

std::size_t ProcessChannel::pendingBytes() const {
    std::lock_guard lock(mutex_);
    return pendingBytes_;
}

void ProcessChannel::setDeliveryPaused(bool paused) {
    bool schedule = false;
    {
        std::lock_guard lock(mutex_);
        deliveryPaused_ = paused;
        // The order of the tests matters: the flag may be set only when a turn is really posted,
        // or later items would wait for a turn that never comes.
        schedule = !paused && !pending_.empty() && !std::exchange(pendingScheduled_, true);
    }
    if (schedule) {
        scheduleTurn();
    }
}

void ProcessChannel::setHostLogging(const std::optional<std::string>& directory) {
    std::lock_guard lock(mutex_);
    loggingDir_ = directory;
}

void ProcessChannel::setDebugIO(LocalProcess::DebugIO debug) {
    debugIO_ = debug;
}

// Loops until the channel is terminated or the child's exit has been queued. The exit may show on
// the pidfd before the last output is read, so it is kept in a local and queued only after the
// master is drained.
void ProcessChannel::run() {
    ::pthread_setname_np(::pthread_self(), "sender");
    bool outputEnded = false;
    bool drainedAfterExit = false;
    std::optional<ProcessExit> exit;
    for (;;) {
        bool wantRead = false;
        bool wantWrite = false;
        {
            std::lock_guard lock(mutex_);
            if (terminating_) {
                break;
            }
            // Taken afresh in each round. A suspended channel does not read even after the child's
            // exit, so the last output respects the high-water mark too.
            wantRead = !outputEnded && !readSuspendedForBackpressure_;
            wantWrite = !outputEnded && !writes_.empty();
        }
        if (exit && wantRead) {
            // The child is gone, so all it wrote is in the master already: read up to the end,
            // then report the end behind the last byte.
            switch (readAvailable()) {
            case ReadResult::bufferFull:
                continue;
            case ReadResult::wouldBlock:
                drainedAfterExit = true;
                break;
            case ReadResult::endOfOutput:
                outputEnded = true;
                break;
            }
        }
        // Reached with outputEnded when the terminal closed before the child ended, and with
        // drainedAfterExit when something else still holds the terminal open.
        if (exit && (outputEnded || drainedAfterExit)) {
            enqueue({Item::Kind::exited, {}, *exit});
            // Hangs up whatever still holds the terminal (background jobs of the shell).
            closeMaster();
            return;
        }

        const short masterEvents =
            static_cast<short>((wantRead ? POLLIN : 0) | (wantWrite ? POLLOUT : 0));
        // poll skips negative descriptors. The master is left out when there is nothing to do on
        // it, because a hangup is reported even for an empty event mask and would make the loop
        // spin; a reaped child's pidfd would stay readable in the same way.
        pollfd fds[3] = {
            {wakeFd_.get(), POLLIN, 0},
            {masterEvents != 0 ? master_.get() : -1, masterEvents, 0},
            {exit ? -1 : pidFd_.get(), POLLIN, 0},
        };
        if (::poll(fds, 3, -1) < 0) {
            continue; // EINTR
        }
        if (fds[0].revents & POLLIN) {
            // One read resets the counter, so several wakes since the last round cost one pass.
            std::uint64_t count = 0;
            (void)!::read(wakeFd_.get(), &count, sizeof count);
        }
        if (fds[2].revents & POLLIN) {
            exit = reap();
        }
        if (fds[1].revents & POLLOUT) {
            flushWrites();
        }
        // A hangup or error also leads to a read: output may still be waiting, and the read itself
        // tells when the end is reached.
        if (wantRead && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            outputEnded = readAvailable() == ReadResult::endOfOutput;
        } else if (!wantRead && (fds[1].revents & (POLLHUP | POLLERR))) {
            flushWrites(); // fails and drops what waits: nobody reads the terminal any more
        }
        // Input still waiting has no reader any more.
        if (outputEnded) {
            std::lock_guard lock(mutex_);
            writes_.clear();
        }
    }
    // A child that was already reaped needs no signals; only the master is left to close.
    if (!exit) {
        hangUpAndReap();
    } else {
        closeMaster();
    }
}

// Closing the master makes the kernel send SIGHUP to the terminal's session. SIGTERM follows, and
// a child that has not ended within 3000 ms gets SIGKILL, which it cannot ignore, so the wait in
// reap comes to an end.
void ProcessChannel::hangUpAndReap() {
    closeMaster();
    sendSignal(pidFd_.get(), SIGTERM);
    pollfd fd{pidFd_.get(), POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&fd, 1, terminateGracePeriodMs);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
        sendSignal(pidFd_.get(), SIGKILL);
    }
    reap();
}

// Called once the child is ending or has ended, and once per child, since waitid consumes the exit
// status.
ProcessExit ProcessChannel::reap() {
    siginfo_t info{};
    while (::waitid(P_PIDFD, static_cast<id_t>(pidFd_.get()), &info, WEXITED) != 0 &&
           errno == EINTR) {
    }
    if (execStatus_) {
        // The child is gone, so its end of the pipe is closed: this never blocks.
        int error = 0;
        // A full int means that execve failed and this is its errno. After a successful execve the
        // pipe was closed unwritten, so read returns 0 and execError_ stays empty.
        if (::read(execStatus_.get(), &error, sizeof error) == sizeof error) {
            execError_ = error;
        }
        execStatus_.reset();
    }
    // Comes before the exit status, because a child whose execve failed also exits normally, with
    // 127.
    if (execError_) {
        return ProcessExit::launchFailed("cannot run " + executable_ + ": " +
                                         std::strerror(*execError_));
    }
    if (info.si_code == CLD_EXITED) {
        return ProcessExit::exited(info.si_status);
    }
    // For a killed child, with or without a core dump, si_status is the signal number.
    return ProcessExit::signaled(info.si_status);
}

// Gathers several reads into one chunk until the buffer is full or the master has no more.
// bufferFull means that more may be waiting, so the caller should come back.
ProcessChannel::ReadResult ProcessChannel::readAvailable() {
    std::size_t filled = 0;
    ReadResult result = ReadResult::bufferFull;
    // No lock is needed: only the I/O thread closes the master.
    const int fd = master_.get();
    while (filled < readBuffer_.size()) {
        ssize_t count = ::read(fd, readBuffer_.data() + filled, readBuffer_.size() - filled);
        if (count > 0) {
            filled += static_cast<std::size_t>(count);
            totalRead_ += static_cast<std::uint64_t>(count);
        }
        if (debugIO_ == LocalProcess::DebugIO::on && count >= 0) {
            logLine(LogStream::standardError,
                    "[READ] count=" + std::to_string(count) +
                        " received from host total=" + std::to_string(totalRead_));
        }
        if (count > 0) {
            continue;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // EIO once every holder of the terminal is gone; any other failure ends it as well.
        result = count < 0 && errno == EAGAIN ? ReadResult::wouldBlock : ReadResult::endOfOutput;
        break;
    }
    // Data is queued ahead of outputEnded, so the owner gets the last bytes before it hears of the
    // end.
    if (filled > 0) {
        std::vector<std::uint8_t> chunk(readBuffer_.begin(),
                                        readBuffer_.begin() + static_cast<long>(filled));
        logChunk(chunk);
        enqueue({Item::Kind::data, std::move(chunk), {}});
    }
    if (result == ReadResult::endOfOutput) {
        enqueue({Item::Kind::outputEnded, {}, {}});
    }
    return result;
}

// Writes as much as the terminal takes and leaves the rest for the next POLLOUT. If it takes 4096
// bytes of a 5000-byte entry, offset becomes 4096 and the remaining 904 go out later, ahead of
// newer entries.
void ProcessChannel::flushWrites() {
    std::lock_guard lock(mutex_);
    const int fd = master_.get();
    while (!writes_.empty()) {
        Write& write = writes_.front();
        ssize_t count =
            ::write(fd, write.bytes.data() + write.offset, write.bytes.size() - write.offset);
        if (count >= 0) {
            write.offset += static_cast<std::size_t>(count);
            totalWritten_ += static_cast<std::uint64_t>(count);
            if (write.offset == write.bytes.size()) {
                if (debugIO_ == LocalProcess::DebugIO::on) {
                    logLine(LogStream::standardError,
                            "[SEND-" + std::to_string(write.number) +
                                "] completed bytes=" + std::to_string(totalWritten_));
                }
                writes_.pop_front();
            }
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN) {
            return;
        }
        // Read before the diagnostic, whose own write may change errno.
        const int error = errno;
        logLine(LogStream::standardError,
                "Error writing data to the child, errno=" + std::to_string(error));
        // EIO means that the terminal has no other side left, so all waiting input goes. Another
        // error costs only the entry that met it.
        if (error == EIO) {
            writes_.clear();
        } else {
            writes_.pop_front();
        }
    }
}

void ProcessChannel::enqueue(Item item) {
    bool schedule = false;
    {
        std::lock_guard lock(mutex_);
        if (terminating_) {
            return;
        }
        pendingBytes_ += item.bytes.size();
        // The mark may be overshot by one chunk, as the check comes after the read. Items without
        // bytes never suspend reading.
        if (item.kind == Item::Kind::data && pendingBytes_ >= highWaterBytes_) {
            readSuspendedForBackpressure_ = true;
        }
        pending_.push_back(std::move(item));
        // At most one turn is posted at a time, which keeps the items in order; the turn itself
        // clears the flag.
        schedule = !std::exchange(pendingScheduled_, true);
    }
    if (schedule) {
        scheduleTurn();
    }
}

// Delivers items until the queue is empty, delivery is paused or the time slice is used up.
void ProcessChannel::deliverTurn() {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        Item item;
        {
            std::lock_guard lock(mutex_);
            if (pending_.empty() || deliveryPaused_) {
                // Cleared under the same lock as the test, so an item queued right afterwards sees
                // false and posts a new turn.
                pendingScheduled_ = false;
                return;
            }
            item = std::move(pending_.front());
            pending_.pop_front();
            pendingBytes_ -= item.bytes.size();
        }
        // Synchronous delivery lets the next read start only once this chunk is delivered.
        if (delivery_ == DeliveryMode::batched) {
            resumeReadingBelowLowWater();
        }
        deliver(item);
        if (delivery_ == DeliveryMode::synchronous) {
            resumeReadingBelowLowWater();
        }
        // Posting again lets the executor's other work run in between. The flag stays set, so
        // enqueue adds no second turn.
        if (std::chrono::steady_clock::now() - start >= timeSlice_) {
            scheduleTurn();
            return;
        }
    }
}

void ProcessChannel::scheduleTurn() {
    if (auto executor = executor_.lock()) {
        // The posted turn holds the channel, so the owner may drop its own reference during
        // delivery.
        executor->post([self = shared_from_this()] { self->deliverTurn(); });
    }
}

void ProcessChannel::resumeReadingBelowLowWater() {
    {
        std::lock_guard lock(mutex_);
        // In synchronous mode a 10-byte chunk suspends reading at mark 1; taking it off leaves 0
        // bytes, which is not above the low mark 0, so reading resumes.
        if (!readSuspendedForBackpressure_ || pendingBytes_ > lowWaterBytes_) {
            return;
        }
        readSuspendedForBackpressure_ = false;
    }
    wake();
}

void ProcessChannel::deliver(Item& item) {
    if (owner_ == nullptr) {
        return;
    }
    switch (item.kind) {
    case Item::Kind::data:
        owner_->channelDataReceived(item.bytes);
        break;
    case Item::Kind::outputEnded:
        owner_->channelOutputEnded();
        break;
    case Item::Kind::exited:
        owner_->channelExited(item.exit);
        break;
    }
}

void ProcessChannel::wake() {
    std::uint64_t one = 1;
    (void)!::write(wakeFd_.get(), &one, sizeof one);
}

void ProcessChannel::closeMaster() {
    std::lock_guard lock(mutex_);
    master_.reset();
}

void ProcessChannel::logChunk(const std::vector<std::uint8_t>& chunk) {
    std::optional<std::string> directory;
    {
        std::lock_guard lock(mutex_);
        // Copied so that the file is written without the lock held.
        directory = loggingDir_;
    }
    if (!directory) {
        return;
    }
    const std::string path = *directory + "/log-" + std::to_string(logFileCounter_);
    nerim::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    bool written = static_cast<bool>(file);
    // write may take only part of the chunk, so the loop goes on from offset.
    for (std::size_t offset = 0; written && offset < chunk.size();) {
        ssize_t count = ::write(file.get(), chunk.data() + offset, chunk.size() - offset);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        written = count > 0;
        offset += written ? static_cast<std::size_t>(count) : 0;
    }
    if (!written) {
        const int error = errno;
        logLine(LogStream::standardError,
                "Got error while logging data dump to " + path + ": " + std::strerror(error));
        return;
    }
    // Each chunk gets its own file: log-0, log-1 and so on. The number moves on only after a
    // complete write, so a failed one is used again.
    ++logFileCounter_;
}

} // namespace brisel
