#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace brisel {

// How a child ended: its exit code, the signal that killed it, or the reason it never ran.
struct ProcessExit {
    enum class Kind { exited, signaled, launchFailed };

    Kind kind = Kind::exited;
    int code = 0;      // exit code (exited) or signal number (signaled)
    std::string error; // launchFailed: what went wrong, for the user

    static ProcessExit exited(int exitCode) { return {Kind::exited, exitCode, {}}; }
    static ProcessExit signaled(int signal) { return {Kind::signaled, signal, {}}; }
    static ProcessExit launchFailed(std::string reason) {
        return {Kind::launchFailed, 127, std::move(reason)};
    }
    // Decodes a status word as `waitpid` fills it.
    static ProcessExit fromWaitStatus(int status);

    // The exit code when the program ran and exited; none for a signal or a failed launch.
    std::optional<std::int32_t> exitCode() const;
    // "exited 3", "killed by signal 9 (Killed)", or the launch error.
    std::string description() const;

    bool operator==(const ProcessExit&) const = default;
};

} // namespace brisel
