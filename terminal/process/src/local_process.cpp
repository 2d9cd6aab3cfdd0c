/*
 * Starts a child on a pseudo-terminal and reports its output and its end to a delegate. Each
 * launch gets a ProcessChannel of its own, which does the I/O and calls back through the channel
 * methods on the executor thread. Logging, debug and pause settings are kept here too, so they
 * carry over to the next child. The delegate is held weakly and locked for each call.
 */
#include <system_error>

#include <terminal/process/child_environment.h>
#include <terminal/process/local_process.h>
#include <terminal/process/pseudo_terminal_helpers.h>

#include "process_channel.h"

namespace brisel {

LocalProcess::LocalProcess(std::weak_ptr<LocalProcessDelegate> delegate,
                           std::shared_ptr<Executor> executor, DeliveryMode delivery)
    : delegate_(std::move(delegate)), executor_(std::move(executor)), delivery_(delivery),
      alive_(std::make_shared<LocalProcess*>(this)) {}

LocalProcess::~LocalProcess() {
    // The channel only gets the order here; its own thread hangs the child up and reaps it later.
    if (channel_) {
        channel_->terminate();
    }
}

void LocalProcess::startProcess(const std::string& executable, const std::vector<std::string>& args,
                                const std::optional<std::vector<std::string>>& environment,
                                const std::optional<std::string>& execName,
                                const std::optional<std::string>& currentDirectory) {
    // Only one child at a time: a second start is ignored without a report.
    if (running_) {
        return;
    }
    WindowSize size;
    if (auto delegate = delegate_.lock()) {
        size = delegate->getWindowSize();
    }
    std::vector<std::string> argv;
    argv.reserve(args.size() + 1);
    // args leaves out the program's name. With execName "-bash" and args {"-i"}, argv becomes
    // {"-bash", "-i"}, while the file run is still executable.
    argv.push_back(execName.value_or(executable));
    argv.insert(argv.end(), args.begin(), args.end());
    // A given environment replaces the default one; the two are not merged.
    const std::vector<std::string> env =
        environment ? *environment : childEnvironment("xterm-256color", TrueColor::on);

    ForkedChild child;
    try {
        child = PseudoTerminalHelpers::fork(executable, argv, env, currentDirectory, size);
    } catch (const std::system_error& error) {
        reportLaunchFailure("cannot start " + executable + ": " + error.code().message());
        return;
    } catch (const std::bad_alloc&) {
        reportLaunchFailure("cannot start " + executable + ": out of memory");
        return;
    }
    // A previous child whose output has ended is no longer reported.
    dropChannel();
    shellPid_ = child.pid;
    running_ = true;
    // The settings go in before start, so that the I/O thread obeys them from its first read.
    channel_ =
        std::make_shared<ProcessChannel>(std::move(child), executable, executor_, delivery_, this);
    channel_->setHostLogging(loggingDir_);
    channel_->setDebugIO(debugIO_);
    channel_->setDeliveryPaused(deliveryPaused_);
    channel_->start();
}

void LocalProcess::send(std::span<const std::uint8_t> data) {
    if (!running_ || !channel_ || data.empty()) {
        return;
    }
    channel_->send(std::vector<std::uint8_t>(data.begin(), data.end()));
}

// The channel forgets its owner here, so no processTerminated follows for this child.
void LocalProcess::terminate() {
    if (channel_) {
        channel_->terminate();
        channel_.reset();
    }
    running_ = false;
}

int LocalProcess::setWindowSize(const WindowSize& size) {
    if (!running_ || !channel_) {
        return -1;
    }
    return channel_->setWindowSize(size);
}

void LocalProcess::setHostLogging(const std::optional<std::string>& directory) {
    loggingDir_ = directory;
    if (channel_) {
        channel_->setHostLogging(directory);
    }
}

void LocalProcess::setDebugIO(DebugIO debug) {
    debugIO_ = debug;
    if (channel_) {
        channel_->setDebugIO(debug);
    }
}

// The channel keeps ownership of the descriptor; callers must not close it.
int LocalProcess::childfd() const {
    return running_ && channel_ ? channel_->masterFd() : -1;
}

std::size_t LocalProcess::pendingBytes() const {
    return channel_ ? channel_->pendingBytes() : 0;
}

void LocalProcess::pauseDelivery() {
    deliveryPaused_ = true;
    if (channel_) {
        channel_->setDeliveryPaused(true);
    }
}

void LocalProcess::resumeDelivery() {
    deliveryPaused_ = false;
    if (channel_) {
        channel_->setDeliveryPaused(false);
    }
}

void LocalProcess::channelDataReceived(std::span<const std::uint8_t> slice) {
    if (auto delegate = delegate_.lock()) {
        delegate->dataReceived(slice);
    }
}

// The channel stays, since the exit is still to come, but input is ignored and a new start is
// allowed from now on.
void LocalProcess::channelOutputEnded() {
    running_ = false;
}

void LocalProcess::channelExited(const ProcessExit& exit) {
    running_ = false;
    dropChannel();
    // Last: the delegate may destroy this object.
    if (auto delegate = delegate_.lock()) {
        delegate->processTerminated(*this, exit);
    }
}

void LocalProcess::reportLaunchFailure(std::string reason) {
    // alive_ is shared with nobody, so the weak pointer expires with this object and a late report
    // is dropped.
    executor_->post([alive = std::weak_ptr<LocalProcess*>(alive_), reason = std::move(reason)] {
        auto self = alive.lock();
        if (!self) {
            return;
        }
        if (auto delegate = (*self)->delegate_.lock()) {
            delegate->processTerminated(**self, ProcessExit::launchFailed(reason));
        }
    });
}

// Only this reference goes: the I/O thread holds the channel until the child is reaped.
void LocalProcess::dropChannel() {
    if (channel_) {
        channel_->detach();
        channel_.reset();
    }
}

} // namespace brisel
