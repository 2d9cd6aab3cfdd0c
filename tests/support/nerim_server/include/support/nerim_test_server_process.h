#pragma once
// The test server program (built beside the test programs) in a child process, with its
// standard output and error on pipes; killed and reaped when the object goes.
// Threads: one owner thread.
#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace nerim::test {

class NerimTestServerProcess {
public:
    explicit NerimTestServerProcess(std::vector<std::string> arguments);
    ~NerimTestServerProcess();
    NerimTestServerProcess(const NerimTestServerProcess&) = delete;
    NerimTestServerProcess& operator=(const NerimTestServerProcess&) = delete;

    // nerim_test_server in the folder of the running program.
    static std::filesystem::path programPath();

    pid_t pid() const { return pid_; }
    // The next line of standard output, without its newline; empty at the end.
    std::string line();
    // Sends `signal` (SIGSTOP, SIGCONT, ...) without waiting.
    void signal(int signal) const;
    // Sends `signal` (none: 0) and waits for the exit; the exit status, or -1.
    int wait(int signal = 0);
    // What the program wrote to its standard error (after its end: all of it).
    std::string errorOutput() const;

private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
    int err_ = -1;
};

} // namespace nerim::test
