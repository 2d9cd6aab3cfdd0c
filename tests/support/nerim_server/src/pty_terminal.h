#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nerim::test {

// A real pseudo-terminal running a program (/bin/sh by default). Output is read on a thread of
// its own and handed to `onOutput`; the child is hung up and reaped on destruction.
// Thread safety: write() and resize() from any thread; onOutput runs on the reader thread.
class PtyTerminal {
public:
    PtyTerminal(std::vector<std::string> argv, std::string cwd, std::uint16_t rows,
                std::uint16_t columns, std::function<void(std::string)> onOutput,
                std::function<void(int exitCode)> onExit);
    ~PtyTerminal();
    PtyTerminal(const PtyTerminal&) = delete;
    PtyTerminal& operator=(const PtyTerminal&) = delete;

    void write(std::string_view bytes);
    void resize(std::uint16_t rows, std::uint16_t columns);
    // Ends the program now (it is reaped on destruction); what still holds the terminal only
    // sees it exit.
    void hangUp();
    int pid() const { return pid_; }

private:
    void readLoop();

    int master_ = -1;
    int wake_[2] = {-1, -1};
    int pid_ = -1;
    std::function<void(std::string)> onOutput_;
    std::function<void(int)> onExit_;
    std::mutex writeMutex_;
    std::thread reader_;
};

} // namespace nerim::test
