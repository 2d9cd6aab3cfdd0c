// Start-up of the real program: from a fresh process to its first painted frame (the core trace
// line "first paint"), with empty user defaults, once with the keyring open and once locked
// (the first frame never waits for the Secret Service). Run under tools/test-env, which gives
// the display and the keyring. Budget: 400 ms median.
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <support/private_keyring.h>
#include <support/temporary_folder.h>

extern char** environ;

namespace nerim {
namespace {

using Clock = std::chrono::steady_clock;

// The environment of one start: private runtime and config folders, the trace on.
std::vector<std::string> startEnvironment(const std::filesystem::path& root) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string variable(*entry);
        if (!variable.starts_with("XDG_RUNTIME_DIR=") &&
            !variable.starts_with("XDG_CONFIG_HOME=") && !variable.starts_with("NERIM_TRACE=")) {
            variables.push_back(variable);
        }
    }
    variables.push_back("XDG_RUNTIME_DIR=" + (root / "runtime").string());
    variables.push_back("XDG_CONFIG_HOME=" + (root / "config").string());
    variables.push_back("NERIM_TRACE=1");
    return variables;
}

// Starts the program and waits for its first frame; the time, or nothing when it did not come
// within ten seconds.
std::optional<std::chrono::duration<double>> timeToFirstPaint() {
    test::TemporaryFolder folder;
    std::filesystem::create_directories(folder.path() / "runtime");
    chmod((folder.path() / "runtime").c_str(), 0700);
    std::filesystem::create_directories(folder.path() / "config");
    auto variables = startEnvironment(folder.path());
    std::vector<char*> envp;
    envp.reserve(variables.size() + 1);
    for (auto& variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    std::string program = NERIM_SHELL_PATH;
    char* argv[] = {program.data(), nullptr};

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    auto start = Clock::now();
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        return std::nullopt;
    }

    std::optional<std::chrono::duration<double>> elapsed;
    std::string output;
    auto deadline = start + std::chrono::seconds(10);
    while (!elapsed && Clock::now() < deadline) {
        pollfd readable{pipeFds[0], POLLIN, 0};
        if (poll(&readable, 1, 100) <= 0) {
            continue;
        }
        char buffer[4096];
        auto count = read(pipeFds[0], buffer, sizeof buffer);
        if (count <= 0) {
            break;
        }
        output.append(buffer, static_cast<std::size_t>(count));
        if (output.find("[NerimCore] first paint") != std::string::npos) {
            elapsed = Clock::now() - start;
        }
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    close(pipeFds[0]);
    return elapsed;
}

void measure(benchmark::State& state) {
    for (auto _ : state) {
        auto elapsed = timeToFirstPaint();
        if (!elapsed) {
            state.SkipWithError(
                "no first paint within 10 s (is DISPLAY set? run under tools/test-env)");
            return;
        }
        state.SetIterationTime(elapsed->count());
    }
    state.counters["budget_ms"] = 400;
}

void BM_AppStartEmptyDefaults(benchmark::State& state) {
    measure(state);
}

void BM_AppStartKeyringLocked(benchmark::State& state) {
    static bool locked = [] {
        test::usePrivateKeyring();
        test::lockPrivateKeyring();
        return true;
    }();
    benchmark::DoNotOptimize(locked);
    measure(state);
}

// Twenty fresh processes each; the median is the figure to hold against the budget.
BENCHMARK(BM_AppStartEmptyDefaults)
    ->Iterations(1)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppStartKeyringLocked)
    ->Iterations(1)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace nerim
