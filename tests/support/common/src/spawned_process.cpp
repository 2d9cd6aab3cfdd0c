/*
 * Starts a child process and ties its life to an object. The constructor spawns it, wait() reaps
 * it and gives its exit code, and the destructor terminates a child that was not waited for. pid_
 * is positive only while there is a child to reap.
 */
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <support/spawned_process.h>

extern char** environ;

namespace nerim::test {

namespace {

// posix_spawn_file_actions_t as a scoped value.
class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    // A copy would destroy the same actions twice.
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

} // namespace

SpawnedProcess::SpawnedProcess(std::vector<std::string> arguments, ProcessOutput output) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (auto& argument : arguments) {
        // These pointers lead into arguments, which lives until the constructor returns.
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    FileActions actions;
    if (!output.inherit) {
        posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        if (output.errorLog) {
            posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, output.errorLog->c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
        } else {
            posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY,
                                             0);
        }
    }
    pid_t pid = -1;
    // A failed start does not throw. pid_ is then not set.
    if (posix_spawnp(&pid, argv[0], actions.get(), nullptr, argv.data(), environ) == 0) {
        pid_ = pid;
    }
}

SpawnedProcess::~SpawnedProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        // Reaping after the signal leaves no zombie, but blocks until the child has ended.
        wait();
    }
}

int SpawnedProcess::wait() {
    if (pid_ <= 0) {
        return -1;
    }
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Forgetting the pid keeps the destructor from signalling an unrelated process that got the
    // same number.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int SpawnedProcess::run(std::vector<std::string> arguments) {
    SpawnedProcess process(std::move(arguments));
    // After this wait the destructor has nothing left to terminate.
    return process.wait();
}

} // namespace nerim::test
