/*
 * Starts the test server as a child process and lets a test talk to it through its output, signals
 * and exit code. The constructor joins the child's stdout and stderr to two pipes; line() and
 * errorOutput() read the parent's ends. The methods share pid_, where -1 means there is no child
 * to signal or reap, and the destructor kills a child that nobody waited for.
 */
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <support/nerim_test_server_process.h>

extern char** environ;

namespace nerim::test {

// The server binary is looked up beside the running test executable, not in the working directory.
// If the link cannot be read, the result is the bare relative name.
std::filesystem::path NerimTestServerProcess::programPath() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return self.parent_path() / "nerim_test_server";
}

NerimTestServerProcess::NerimTestServerProcess(std::vector<std::string> arguments) {
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot make a pipe");
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        throw std::runtime_error("cannot make a pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate at descriptor 1 stays open across exec, while the pipe's own descriptors close
    // because of O_CLOEXEC.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    const std::string path = programPath().string();
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const int spawned = ::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    // The parent's write ends are closed by now. If it kept them, a reader would never see end of
    // file after the child ends.
    out_ = ::fdopen(out[0], "r");
    err_ = err[0];
    // A failed start does not throw: line() then returns an empty string and wait() returns -1.
    if (spawned != 0) {
        pid_ = -1;
    }
}

NerimTestServerProcess::~NerimTestServerProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (out_ != nullptr) {
        std::fclose(out_); // NOLINT(cppcoreguidelines-owning-memory): fdopen's, closed once here
    }
    ::close(err_);
}

// Blocks until a newline, end of file or a full buffer: "ready\n" gives "ready", and a line over
// 4095 characters comes back in pieces. A blank line and end of file both give an empty string.
std::string NerimTestServerProcess::line() {
    char buffer[4096];
    if (out_ == nullptr || std::fgets(buffer, sizeof buffer, out_) == nullptr) {
        return {};
    }
    std::string text(buffer);
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

void NerimTestServerProcess::signal(int signal) const {
    if (pid_ > 0) {
        ::kill(pid_, signal);
    }
}

// Signal 0 only waits. An exit with code 3 returns 3; death by a signal returns -1, as does a
// second call, since pid_ is cleared so that a reaped id is not used again.
int NerimTestServerProcess::wait(int signal) {
    if (pid_ <= 0) {
        return -1;
    }
    if (signal != 0) {
        ::kill(pid_, signal);
    }
    int status = 0;
    ::waitpid(std::exchange(pid_, -1), &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads until the write side closes, so it blocks while the child runs. The text is consumed: a
// later call does not return it again.
std::string NerimTestServerProcess::errorOutput() const {
    std::string text;
    char buffer[1024];
    ssize_t n = 0;
    while ((n = ::read(err_, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

} // namespace nerim::test
