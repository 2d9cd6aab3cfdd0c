#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <sys/types.h>

#include <terminal/process/executor.h>
#include <terminal/process/local_process_delegate.h>
#include <terminal/process/window_size.h>

namespace brisel {

class ProcessChannel;

// How output reaches the delegate.
enum class DeliveryMode {
    // Read ahead into a bounded queue (reading stops at 4 MiB waiting and resumes at 1 MiB);
    // the executor gets turns of about 4 ms. For the GUI thread.
    batched,
    // Each chunk is delivered before the next read is issued; nothing waits in between.
    synchronous,
};

// One program run as a child on a new pseudo-terminal, joined to a delegate.
//
// Owning thread: the executor's thread. Construct, start, send, resize, terminate and destroy
// it there; delegate calls arrive there. Reads and writes run on a thread of each child's own.
// The delegate is held weakly: a delegate that is gone drops the calls.
class LocalProcess {
public:
    static constexpr std::size_t readSize = 131072;
    static constexpr std::size_t pendingHighWaterBytes = 4194304;
    static constexpr std::size_t pendingLowWaterBytes = 1048576;
    static constexpr std::uint64_t pendingTimeSliceNs = 4000000;

    LocalProcess(std::weak_ptr<LocalProcessDelegate> delegate, std::shared_ptr<Executor> executor,
                 DeliveryMode delivery = DeliveryMode::batched);
    LocalProcess(const LocalProcess&) = delete;
    LocalProcess& operator=(const LocalProcess&) = delete;
    // Hangs the child up and reaps it, as `terminate`.
    ~LocalProcess();

    // Launches `executable` (not searched in PATH) with argument zero `execName` (else the
    // executable) followed by `args`. Without an environment the child gets
    // `childEnvironment("xterm-256color", TrueColor::on)`. Does nothing while running. A launch
    // that fails is reported to the delegate as a `ProcessExit::Kind::launchFailed` end.
    void startProcess(const std::string& executable, const std::vector<std::string>& args = {},
                      const std::optional<std::vector<std::string>>& environment = std::nullopt,
                      const std::optional<std::string>& execName = std::nullopt,
                      const std::optional<std::string>& currentDirectory = std::nullopt);

    // Queues bytes for the child; dropped unless running. Never blocks.
    void send(std::span<const std::uint8_t> data);

    // Closes the pseudo-terminal (the child's session is hung up), sends SIGTERM, and reaps the
    // child in the background (SIGKILL if it outlives a grace period). No end is reported and
    // no further output is delivered for this child.
    void terminate();

    // TIOCSWINSZ on the running child's pseudo-terminal; -1 when there is none.
    int setWindowSize(const WindowSize& size);

    // A directory that receives each chunk read as a file "log-N" (diagnostics).
    void setHostLogging(const std::optional<std::string>& directory);
    enum class DebugIO { off, on };
    // Prints a line per read and per write to standard error (diagnostics).
    void setDebugIO(DebugIO debug);

    bool running() const { return running_; }
    // The master descriptor while running, else -1. Owned by the process: never close it.
    int childfd() const;
    pid_t shellPid() const { return shellPid_; }
    // Output read but not yet delivered, in bytes (any thread).
    std::size_t pendingBytes() const;
    // While paused, output and the end wait in the bounded queue (reading stops at its
    // high-water mark, so that a child writing on blocks on the full pseudo-terminal); resuming
    // delivers them in order. Holds for the next child too.
    void pauseDelivery();
    void resumeDelivery();
    bool deliveryPaused() const { return deliveryPaused_; }

private:
    friend class ProcessChannel;
    // Called by the channel on the executor thread.
    void channelDataReceived(std::span<const std::uint8_t> slice);
    void channelOutputEnded();
    void channelExited(const ProcessExit& exit);
    void reportLaunchFailure(std::string reason);
    void dropChannel();

    std::weak_ptr<LocalProcessDelegate> delegate_;
    std::shared_ptr<Executor> executor_;
    DeliveryMode delivery_;
    std::shared_ptr<ProcessChannel> channel_;
    std::shared_ptr<LocalProcess*> alive_;
    std::optional<std::string> loggingDir_;
    DebugIO debugIO_ = DebugIO::off;
    bool running_ = false;
    bool deliveryPaused_ = false;
    pid_t shellPid_ = 0;
};

} // namespace brisel
