/*
 * Forks a child onto a new pseudo-terminal and gives the parent its master, its pidfd and a pipe
 * that tells whether execve worked. Everything that allocates memory is prepared before the fork,
 * since the child may make only async-signal-safe calls. The child resets what it inherited and
 * runs the program; on failure it writes errno into the pipe, which is read when the child is
 * reaped. Failures in the parent are thrown as system_error.
 */
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <terminal/process/pseudo_terminal_helpers.h>

#include "c_string_array.h"

namespace brisel {

namespace {

// The descriptor the exec-status pipe takes in the child, right above standard error.
constexpr int childStatusFd = 3;

std::system_error systemError(int error, const char* what) {
    return std::system_error(error, std::generic_category(), what);
}

nerim::UniqueFd openPidFd(pid_t pid) {
    return nerim::UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

// Runs in the forked child: only async-signal-safe calls from here on.
[[noreturn]] void execInChild(const char* path, char* const* argv, char* const* envp,
                              const char* directory, int statusFd, int highestFd) {
    // Dispositions set to "ignore" survive execve; handlers and the mask would too.
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
    // dup3 rejects equal descriptors, and one already at 3 has its close-on-exec flag from pipe2.
    // The flag matters: a successful execve closes the pipe, and the reader takes the empty pipe
    // for success.
    if (statusFd != childStatusFd) {
        ::dup3(statusFd, childStatusFd, O_CLOEXEC);
    }
    // Every other descriptor the parent had (other terminals' masters among them) stays behind.
    if (::close_range(childStatusFd + 1, ~0U, 0) != 0) {
        // Used where close_range is not available; numbers that are not open just fail to close.
        for (int fd = childStatusFd + 1; fd <= highestFd; ++fd) {
            ::close(fd);
        }
    }
    // A directory that cannot be entered does not stop the launch: the program then starts in the
    // parent's directory.
    if (directory != nullptr) {
        (void)::chdir(directory);
    }
    // Unblocked only now, after the handlers are reset. Without this the program would start with
    // the parent's fully blocked mask.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(path, argv, envp);
    int error = errno;
    (void)!::write(childStatusFd, &error, sizeof error);
    ::_exit(127);
}

// Called before the fork, so that the child only has to use the number.
int highestDescriptor() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        return static_cast<int>(limit.rlim_cur);
    }
    return 65536;
}

// Blocks every signal on this thread while forking, so the child runs none of the parent's
// handlers before it has reset them.
class AllSignalsBlocked {
public:
    AllSignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &saved_);
    }
    ~AllSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    AllSignalsBlocked(const AllSignalsBlocked&) = delete;
    AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

private:
    sigset_t saved_;
};

} // namespace

ForkedChild PseudoTerminalHelpers::fork(const std::string& andExec,
                                        const std::vector<std::string>& args,
                                        const std::vector<std::string>& env,
                                        const std::optional<std::string>& currentDirectory,
                                        const WindowSize& desiredWindowSize) {
    // These own the strings the child passes to execve, so they must outlive the fork.
    const CStringArray argv(args);
    const CStringArray envp(env);
    const int highestFd = highestDescriptor();

    int statusPipe[2];
    if (::pipe2(statusPipe, O_CLOEXEC) != 0) {
        throw systemError(errno, "pipe2");
    }
    nerim::UniqueFd statusRead(statusPipe[0]);
    nerim::UniqueFd statusWrite(statusPipe[1]);

    winsize size{desiredWindowSize.rows, desiredWindowSize.cols, desiredWindowSize.pixelWidth,
                 desiredWindowSize.pixelHeight};
    int master = -1;
    pid_t pid = -1;
    int forkError = 0;
    {
        // The parent gets its mask back at the end of this block. The child never leaves the
        // block, because execInChild does not return.
        AllSignalsBlocked blocked;
        pid = ::forkpty(&master, nullptr, nullptr, &size);
        if (pid == 0) {
            execInChild(andExec.c_str(), argv.data(), envp.data(),
                        currentDirectory ? currentDirectory->c_str() : nullptr, statusWrite.get(),
                        highestFd);
        }
        // Saved before the destructor of blocked makes its own call, which might change errno.
        forkError = errno;
    }
    if (pid < 0) {
        statusRead.reset();
        statusWrite.reset();
        throw systemError(forkError, "forkpty");
    }
    // The parent's write end must go: while it is open, the read in reap would wait forever after
    // a successful execve.
    statusWrite.reset();
    ForkedChild child;
    child.pid = pid;
    child.masterFd = nerim::UniqueFd(master);
    // glibc's forkpty leaves the master inheritable.
    ::fcntl(master, F_SETFD, ::fcntl(master, F_GETFD) | FD_CLOEXEC);
    child.pidFd = openPidFd(pid);
    // Without a pidfd nobody could watch this child, so it is killed and reaped here before the
    // error is thrown, leaving no zombie.
    if (!child.pidFd) {
        int error = errno;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        throw systemError(error, "pidfd_open");
    }
    child.execStatus = std::move(statusRead);
    return child;
}

// Returns 0, or -1 with errno set. On a change the kernel sends SIGWINCH to the terminal's
// foreground process group.
int PseudoTerminalHelpers::setWinSize(int masterPtyDescriptor, const WindowSize& windowSize) {
    winsize size{windowSize.rows, windowSize.cols, windowSize.pixelWidth, windowSize.pixelHeight};
    return ::ioctl(masterPtyDescriptor, TIOCSWINSZ, &size);
}

// count is meaningful only when status is 0; after a failed ioctl it keeps its initial 0.
PseudoTerminalHelpers::AvailableBytes PseudoTerminalHelpers::availableBytes(int fd) {
    int count = 0;
    int status = ::ioctl(fd, FIONREAD, &count);
    return {status, count};
}

} // namespace brisel
