/*
 * Turns a wait status into a ProcessExit and gives its code or a readable text.
 */
#include <cstring>

#include <sys/wait.h>

#include <terminal/process/process_exit.h>

namespace brisel {

ProcessExit ProcessExit::fromWaitStatus(int status) {
    // The status must come from a child that has ended. 9 means killed by signal 9; 256 means a
    // normal exit with code 1.
    if (WIFSIGNALED(status)) {
        return signaled(WTERMSIG(status));
    }
    return exited(WEXITSTATUS(status));
}

std::optional<std::int32_t> ProcessExit::exitCode() const {
    // A signal number is no exit code, so it is not returned as one.
    if (kind != Kind::exited) {
        return std::nullopt;
    }
    return code;
}

std::string ProcessExit::description() const {
    switch (kind) {
    case Kind::exited:
        return "exited " + std::to_string(code);
    case Kind::signaled: {
        const char* name = ::strsignal(code);
        std::string text = "killed by signal " + std::to_string(code);
        if (name != nullptr) {
            text += std::string(" (") + name + ")";
        }
        return text;
    }
    case Kind::launchFailed:
        return error;
    }
    return {};
}

} // namespace brisel
