#pragma once
// A program started for a test or benchmark (sshd, gtlsserver, ssh-keygen), stopped with
// SIGTERM and reaped when the object goes.
// Threads: one owner thread.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace nerim::test {

// Where the program's standard output and error go.
struct ProcessOutput {
    // Empty: both to /dev/null. Otherwise standard error to this file (created, mode 0600).
    std::optional<std::filesystem::path> errorLog;
    // Keep the standard output and error of this process.
    bool inherit = false;
};

class SpawnedProcess {
public:
    // Looks the program up in PATH when it has no slash.
    SpawnedProcess(std::vector<std::string> arguments, ProcessOutput output = {});
    ~SpawnedProcess();
    SpawnedProcess(const SpawnedProcess&) = delete;
    SpawnedProcess& operator=(const SpawnedProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Waits for the program's end: its exit status, or -1 when it did not start or was killed.
    int wait();

    // Runs a program to its end, output to /dev/null: its exit status, or -1.
    static int run(std::vector<std::string> arguments);

private:
    pid_t pid_ = -1;
};

} // namespace nerim::test
