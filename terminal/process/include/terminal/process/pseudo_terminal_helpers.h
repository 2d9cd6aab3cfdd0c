#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <base/unique_fd.h>
#include <sys/types.h>

#include <terminal/process/window_size.h>

namespace brisel {

// A child started on a new pseudo-terminal. `pidFd` refers to the child for its whole life
// (signals and reaping never hit a recycled process ID). `execStatus` is the read end of a
// close-on-exec pipe: it reaches end of file once `execve` succeeded, or yields the child's
// errno (an `int`) when it failed.
struct ForkedChild {
    pid_t pid = 0;
    nerim::UniqueFd masterFd;
    nerim::UniqueFd pidFd;
    nerim::UniqueFd execStatus;
};

// Stateless helpers for running a program on a new pseudo-terminal.
class PseudoTerminalHelpers {
public:
    PseudoTerminalHelpers() = delete;

    // Forks a child on a new pseudo-terminal and executes `andExec` in it with exactly `args`
    // (argument zero included) and `env`. The path is used as given, `PATH` is not searched.
    // The child keeps only descriptors 0, 1 and 2, starts with no blocked signals and every
    // disposition at its default; the master is close-on-exec. A working directory that cannot
    // be entered leaves the child in the inherited one. Throws std::system_error when no child
    // could be made.
    static ForkedChild fork(const std::string& andExec, const std::vector<std::string>& args,
                            const std::vector<std::string>& env,
                            const std::optional<std::string>& currentDirectory,
                            const WindowSize& desiredWindowSize);

    // TIOCSWINSZ on the master; the ioctl result (0 or -1).
    static int setWinSize(int masterPtyDescriptor, const WindowSize& windowSize);

    struct AvailableBytes {
        std::int32_t status = 0;
        std::int32_t size = 0;
    };
    // FIONREAD on the descriptor.
    static AvailableBytes availableBytes(int fd);
};

} // namespace brisel
