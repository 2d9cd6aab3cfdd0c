// The text viewer's scroll reports into a host workspace's remote projects: 1,000 top-line
// reports, one every 2 ms (2 s), with the projects in a 256 KiB user-defaults file on the build
// folder's disk. Prints the file writes they caused (goal: at most 5), the per-report cost on
// the calling thread, p99 and worst (goal: each under 0.2 ms), and the cost of one save that is
// written at once, as every report would cost without coalescing.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <core/platform/user_defaults.h>
#include <support/file_replacements.h>
#include <ui/files/model/nerim_remote_project_store.h>
#include <ui/model/nerim_host_workspace.h>

#include "../../../tests/core/platform/run_sync.h"

namespace {

using namespace nerim;
using Clock = std::chrono::steady_clock;

constexpr int reportCount = 1'000;
constexpr std::chrono::milliseconds reportSpacing{2};
constexpr std::size_t defaultsSize = 256 * 1024;

// A folder in the working directory (the build folder when run from there), not the runtime
// folder's tmpfs: the writes must reach a disk.
struct DiskFolder {
    std::filesystem::path path =
        std::filesystem::current_path() / ("bench-project-saves-" + std::to_string(::getpid()));
    DiskFolder() { std::filesystem::create_directories(path); }
    ~DiskFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

struct Environment {
    asio::io_context mainContext{1};
    asio::executor_work_guard<asio::io_context::executor_type> work{mainContext.get_executor()};
    std::thread mainThread{[this] { mainContext.run(); }};
    DiskFolder folder;
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<NerimHostWorkspace> workspace;
    UUID project;

    Environment() {
        defaults = std::make_shared<UserDefaults>(folder.path / "defaults.json");
        // The rest of a well-used defaults file.
        defaults->setValue("bench.filler", std::string(defaultsSize, 'x'));
        NerimHostProfile host;
        host.id = UUID::random();
        host.name = "Bench";
        NerimHostWorkspaceServices services;
        services.mainExecutor = mainContext.get_executor();
        services.projectStore = std::make_shared<NerimRemoteProjectStore>(defaults);
        workspace = NerimHostWorkspace::make(host, std::move(services));
        testing::runSync(mainContext.get_executor(), [this]() -> asio::awaitable<void> {
            project = workspace->openRemoteProject("/srv/app", "");
            workspace->openRemoteFile(project, "/srv/app/long.log");
            co_return;
        });
    }
    ~Environment() {
        testing::runSync(mainContext.get_executor(), [this]() -> asio::awaitable<void> {
            workspace.reset();
            co_return;
        });
        work.reset();
        mainThread.join();
    }
};

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

void BM_ScrollReports(benchmark::State& state) {
    Environment env;
    test::FileReplacements replacements(env.folder.path / "defaults.json");
    std::vector<double> costs;
    std::size_t writes = 0;
    for (auto _ : state) {
        const auto before = replacements.count();
        costs = testing::runSync(
            env.mainContext.get_executor(),
            [&env]() -> asio::awaitable<std::vector<double>> {
                std::vector<double> measured;
                asio::steady_timer timer(co_await asio::this_coro::executor);
                const auto begin = Clock::now();
                for (int line = 1; line <= reportCount; ++line) {
                    const auto start = Clock::now();
                    env.workspace->updateOpenFileState(env.project, "/srv/app/long.log", line);
                    measured.push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                    // Paced from the start, so that the reports span 2 s however long each took.
                    timer.expires_at(begin + line * reportSpacing);
                    co_await timer.async_wait(asio::use_awaitable);
                }
                // The last position is written when the viewer closes or at quit.
                env.workspace->flushRemoteWorkspace();
                co_return measured;
            },
            std::chrono::seconds(60));
        writes = replacements.count() - before;
    }
    const double p99 = percentile(costs, 0.99);
    const double worst = *std::max_element(costs.begin(), costs.end());
    state.counters["writes"] = static_cast<double>(writes);
    state.counters["report_p99_ms"] = p99;
    state.counters["report_max_ms"] = worst;
    state.counters["goal_met"] = writes <= 5 && worst < 0.2 ? 1 : 0;
}

// One snapshot written at once: what each report cost before the writes were coalesced.
void BM_UncoalescedSave(benchmark::State& state) {
    Environment env;
    std::vector<double> costs;
    for (auto _ : state) {
        const double cost =
            testing::runSync(env.mainContext.get_executor(), [&env]() -> asio::awaitable<double> {
                const auto start = Clock::now();
                env.workspace->saveRemoteWorkspace();
                co_return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            });
        state.SetIterationTime(cost / 1'000);
        costs.push_back(cost);
    }
    state.counters["save_median_ms"] = percentile(costs, 0.5);
    state.counters["save_p99_ms"] = percentile(costs, 0.99);
}

BENCHMARK(BM_ScrollReports)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UncoalescedSave)->Iterations(50)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace
