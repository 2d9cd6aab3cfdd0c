#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <terminal/process/executor.h>
#include <terminal/process/local_process.h>
#include <terminal/process/process_exit.h>
#include <terminal/process/pseudo_terminal_helpers.h>

namespace brisel {

// One launched child: its pseudo-terminal, the thread that reads, writes and reaps it, and the
// queue of output waiting for the executor.
//
// Threads: `run` on the channel's own I/O thread (detached; it holds the channel until the child
// is reaped). Delivery turns and every call from the owner on the executor thread. `mutex_`
// guards the fields below it; it is never held while the owner is called.
class ProcessChannel : public std::enable_shared_from_this<ProcessChannel> {
public:
    ProcessChannel(ForkedChild child, std::string executable,
                   const std::shared_ptr<Executor>& executor, DeliveryMode delivery,
                   LocalProcess* owner);
    ProcessChannel(const ProcessChannel&) = delete;
    ProcessChannel& operator=(const ProcessChannel&) = delete;

    void start();
    void send(std::vector<std::uint8_t> bytes);
    // Stops delivery to the owner, hangs the child up and reaps it.
    void terminate();
    // Stops delivery to the owner; the child runs on and is reaped when it ends.
    void detach();
    int setWindowSize(const WindowSize& size);
    int masterFd() const;
    std::size_t pendingBytes() const;
    // While paused no item reaches the owner; they wait in the queue, bounded as ever.
    void setDeliveryPaused(bool paused);
    void setHostLogging(const std::optional<std::string>& directory);
    void setDebugIO(LocalProcess::DebugIO debug);

private:
    struct Item {
        enum class Kind { data, outputEnded, exited };
        Kind kind = Kind::data;
        std::vector<std::uint8_t> bytes;
        ProcessExit exit;
    };
    struct Write {
        std::vector<std::uint8_t> bytes;
        std::size_t offset = 0;
        std::uint64_t number = 0;
    };
    enum class ReadResult { bufferFull, wouldBlock, endOfOutput };

    void run();
    void hangUpAndReap();
    ReadResult readAvailable();
    void flushWrites();
    void enqueue(Item item);
    void deliverTurn();
    void scheduleTurn();
    void resumeReadingBelowLowWater();
    void deliver(Item& item);
    void wake();
    void closeMaster();
    void logChunk(const std::vector<std::uint8_t>& chunk);
    ProcessExit reap();

    // Weak: posted turns hold the channel, so a strong hold would keep both alive forever
    // when an executor stops running. The owner keeps the executor.
    const std::weak_ptr<Executor> executor_;
    const DeliveryMode delivery_;
    const std::size_t highWaterBytes_;
    const std::size_t lowWaterBytes_;
    const std::chrono::nanoseconds timeSlice_;
    const std::string executable_;

    // I/O thread only.
    nerim::UniqueFd pidFd_;
    nerim::UniqueFd execStatus_;
    nerim::UniqueFd wakeFd_;
    std::vector<std::uint8_t> readBuffer_;
    std::optional<int> execError_;
    std::uint64_t totalRead_ = 0;
    std::uint64_t logFileCounter_ = 0;

    // Executor thread only.
    LocalProcess* owner_;

    std::atomic<LocalProcess::DebugIO> debugIO_ = LocalProcess::DebugIO::off;

    mutable std::mutex mutex_;
    nerim::UniqueFd master_;
    std::deque<Item> pending_;
    std::size_t pendingBytes_ = 0;
    bool pendingScheduled_ = false;
    bool deliveryPaused_ = false;
    bool readSuspendedForBackpressure_ = false;
    std::deque<Write> writes_;
    std::uint64_t sendCount_ = 0;
    std::uint64_t totalWritten_ = 0;
    bool terminating_ = false;
    std::optional<std::string> loggingDir_;
};

} // namespace brisel
