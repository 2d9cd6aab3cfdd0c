/*
 * Runs a program on a pseudo-terminal and turns its output and its end into callbacks. The
 * constructor prepares arguments, environment and size, forks, and starts a reader thread that
 * calls onOutput for each chunk and onExit once at the end. Input and size changes go straight to
 * the master descriptor from the caller's thread. A wake pipe lets the destructor stop the reader,
 * which must be joined before the descriptors are closed.
 */
#include "pty_terminal.h"

#include <csignal>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nerim::test {

PtyTerminal::PtyTerminal(std::vector<std::string> argv, std::string cwd, std::uint16_t rows,
                         std::uint16_t columns, std::function<void(std::string)> onOutput,
                         std::function<void(int)> onExit)
    : onOutput_(std::move(onOutput)), onExit_(std::move(onExit)) {
    if (argv.empty()) {
        argv = {"/bin/sh"};
    }
    winsize size{};
    // A size of 0 means the default, so 0 by 0 becomes 24 by 80. resize() makes no such
    // replacement.
    size.ws_row = rows == 0 ? 24 : rows;
    size.ws_col = columns == 0 ? 80 : columns;
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (auto& argument : argv) {
        args.push_back(argument.data());
    }
    args.push_back(nullptr);
    // The child of a threaded process may only make async-signal-safe calls before exec: a
    // setenv there (it allocates) deadlocks when another thread held the allocator's lock at
    // the fork. The environment is made here.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view variable(*entry);
        // The equals sign belongs to the match: TERMINFO=... is kept while TERM=... is replaced.
        if (!variable.starts_with("TERM=") && !variable.starts_with("PS1=")) {
            environment.emplace_back(variable);
        }
    }
    environment.emplace_back("TERM=xterm-256color");
    environment.emplace_back("PS1=$ ");
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (auto& variable : environment) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0) {
        throw std::runtime_error("forkpty failed");
    }
    // The parent sees a failure in the child only as an exit code: 126 for a bad working
    // directory, 127 for a program that cannot be executed.
    if (pid_ == 0) {
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
            ::_exit(126);
        }
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    // Started last, because the loop uses master_ and wake_ at once. onOutput may run before the
    // constructor returns.
    reader_ = std::thread([this] { readLoop(); });
}

PtyTerminal::~PtyTerminal() {
    char byte = 0;
    // Nobody reads this byte, so the pipe stays readable and ends whichever of the two polls in
    // readLoop() the reader is in.
    [[maybe_unused]] auto ignored = ::write(wake_[1], &byte, 1);
    ::kill(pid_, SIGHUP);
    reader_.join();
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ::close(master_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void PtyTerminal::hangUp() {
    // Not reaped until destruction, so the id cannot name another process meanwhile.
    ::kill(pid_, SIGHUP);
    ::kill(pid_, SIGKILL);
}

void PtyTerminal::write(std::string_view bytes) {
    // The kernel may take only part of the bytes at a time; the lock keeps two callers' input from
    // mixing between the parts. On an error the rest is dropped silently.
    std::lock_guard lock(writeMutex_);
    while (!bytes.empty()) {
        const ssize_t n = ::write(master_, bytes.data(), bytes.size());
        if (n <= 0) {
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void PtyTerminal::resize(std::uint16_t rows, std::uint16_t columns) {
    winsize size{};
    size.ws_row = rows;
    size.ws_col = columns;
    ::ioctl(master_, TIOCSWINSZ, &size);
}

void PtyTerminal::readLoop() {
    char buffer[16384];
    for (;;) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        ::poll(fds, 2, -1);
        // The wake pipe is looked at first, so output still waiting at destruction is not
        // delivered.
        if ((fds[1].revents & POLLIN) != 0) {
            return;
        }
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        // On Linux the master reports an error rather than end of file once the last user of the
        // terminal side is gone, so both count as the end.
        if (n <= 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
            if (onExit_) {
                // A shell that exits with 3 reports 3; one killed by SIGKILL, signal 9, reports
                // 128 + 9 = 137.
                onExit_(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
            }
            // Wait for the owner to end us.
            pollfd wait{wake_[0], POLLIN, 0};
            ::poll(&wait, 1, -1);
            return;
        }
        onOutput_(std::string(buffer, static_cast<std::size_t>(n)));
    }
}

} // namespace nerim::test
