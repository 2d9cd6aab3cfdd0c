// One viewport datagram from its arrival on the connection's datagram flow, through the router
// (decode, slot, wake-up of the consumer, for version 3 the reassembly of its fragments), to the
// state the attachment publishes from its streaming replica. Measured per datagram, wall clock,
// consumer on the core pool as in the client.
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include <benchmark/benchmark.h>

#include <core/platform/async_stream.h>
#include <core/platform/core_context.h>
#include <core/platform/task.h>
#include <core/streaming/streaming_replica.h>
#include <core/streaming/terminal_datagram_router.h>
#include <support/nerim_streaming_datagrams.h>

namespace nerim {
namespace {

namespace v2 = terminal::v2;
using Router = NerimTerminalDatagramRouter;

v2::Row textRow(std::uint64_t line, std::uint32_t cols, char letter) {
    v2::Row row;
    row.mutable_start()->set_logical_line_id(line);
    row.set_row_version(1);
    for (std::uint32_t i = 0; i < cols; ++i) {
        auto* cell = row.add_cells();
        cell->set_grapheme(std::string(1, static_cast<char>(letter + (i + line) % 26)));
        cell->set_width(1);
        cell->set_column(i);
    }
    return row;
}

// A 50 x 120 live viewport, as a keyframe.
v2::State keyframe() {
    constexpr std::uint32_t rows = 50;
    constexpr std::uint32_t cols = 120;
    v2::State state;
    state.set_schema_version(2);
    state.set_epoch(std::string(16, 'e'));
    state.set_generation(1);
    state.set_rows(rows);
    state.set_cols(cols);
    auto* primary = state.mutable_primary();
    for (std::uint32_t i = 0; i < rows; ++i) {
        *primary->add_included_rows() = textRow(i + 1, cols, 'a');
    }
    primary->mutable_included_start()->set_logical_line_id(1);
    primary->mutable_included_end()->set_logical_line_id(rows + 1);
    primary->mutable_oldest_available()->set_logical_line_id(1);
    primary->mutable_newest_available()->set_logical_line_id(rows);
    auto* alternate = state.mutable_alternate();
    for (std::uint32_t i = 0; i < rows; ++i) {
        *alternate->add_included_rows() = textRow(i + 1, 0, 'a');
    }
    for (std::uint32_t i = 0; i < 256; ++i) {
        state.mutable_palette()->add_indexed_rgb(i * 0x010101);
    }
    return state;
}

// What the consumer hands back to the benchmark thread: the newest published generation, or
// why it stopped.
class Handoff {
public:
    void publish(std::uint64_t generation) {
        {
            std::lock_guard lock(mutex_);
            published_ = generation;
        }
        changed_.notify_one();
    }
    void fail(std::string reason) {
        {
            std::lock_guard lock(mutex_);
            failure_ = std::move(reason);
        }
        changed_.notify_one();
    }
    // False (with the reason) when the consumer stopped before publishing `generation`.
    bool waitFor(std::uint64_t generation, std::string& reason) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return published_ >= generation || !failure_.empty(); });
        reason = failure_;
        return published_ >= generation;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t published_ = 0;
    std::string failure_;
};

// What the consumer does with a datagram before it counts as published.
enum class Publishing {
    replicaState, // apply to the streaming replica and take its state, as the attachment does
    routerOnly,   // nothing: the router's own share of the path
};

// The attachment's datagram task, reduced to what lies on the path: apply, then publish.
asio::awaitable<void> consume(Router::DatagramStream stream, v2::State key,
                              std::shared_ptr<Handoff> handoff, Publishing publishing) {
    std::string failure = "the datagram stream ended";
    try {
        NerimStreamingReplica replica("term", "att",
                                      NerimStreamingReplica::attachmentRetainedGenerations);
        (void)replica.installKeyframe(key);
        for (;;) {
            auto datagram = co_await stream.next();
            if (!datagram) {
                break;
            }
            if (publishing == Publishing::routerOnly) {
                handoff->publish(datagram->diff().target_generation());
                continue;
            }
            if (replica.apply(*datagram) == NerimStreamingReplica::ApplyDisposition::applied) {
                const auto published = replica.publishedState();
                handoff->publish((*published)->generation());
            }
        }
    } catch (const std::exception& error) {
        failure = error.what();
    }
    handoff->fail(failure);
}

void runDatagramPath(benchmark::State& bench, std::uint32_t version, Publishing publishing) {
    CoreContext core{ThreadCount{2}};
    auto [flow, producer] = makeAsyncStream<std::string>(StreamBuffering::unbounded());
    auto router = Router::make(core.executor(), std::move(flow), core.continuousClock());
    const v2::State key = keyframe();
    auto handoff = std::make_shared<Handoff>();
    {
        auto registered = Task<Router::Registration>::spawn(core.executor(), [router, version] {
            return router->registerRoute("term", "att", version);
        });
        std::promise<Router::Registration> ready;
        auto future = ready.get_future();
        Task<void>::spawn(
            core.executor(), [registered, router, key, &ready]() -> asio::awaitable<void> {
                auto registration = co_await registered.value();
                co_await router->updateBaseline(registration, key.epoch(), key.generation());
                ready.set_value(registration);
            });
        auto registration = future.get();
        auto stream = registration.stream;
        Task<void>::spawn(core.executor(), [stream, key, handoff, publishing] {
            return consume(stream, key, handoff, publishing);
        });
    }

    v2::State target = key;
    *target.mutable_primary()->mutable_included_rows(49) = textRow(50, 120, 'A');
    std::uint64_t generation = key.generation();
    std::size_t datagramBytes = 0;
    for (auto _ : bench) {
        target.set_generation(++generation);
        const auto update = test::viewportDatagram("term", "att", key, target);
        std::vector<std::string> encoded;
        if (version == Router::wholeDatagramVersion) {
            encoded.push_back(update.SerializeAsString());
        } else {
            test::FragmentPlan plan;
            plan.count = 4;
            for (const auto& fragment : test::fragmentDatagram(update, plan)) {
                encoded.push_back(fragment.SerializeAsString());
            }
        }
        datagramBytes = encoded.front().size();
        const auto start = std::chrono::steady_clock::now();
        for (auto& bytes : encoded) {
            producer.yield(std::move(bytes));
        }
        std::string failure;
        if (!handoff->waitFor(generation, failure)) {
            bench.SkipWithError(failure.c_str());
            break;
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        bench.SetIterationTime(elapsed.count());
    }
    bench.counters["datagram bytes"] = static_cast<double>(datagramBytes);
    producer.finish();
    // The consumer ends with the router, whose end the next registration reports.
    std::promise<void> ended;
    Task<void>::spawn(core.executor(), [router, &ended]() -> asio::awaitable<void> {
        auto probe = co_await router->registerRoute("term", "probe", 2);
        try {
            (void)co_await probe.stream.next();
        } catch (...) {
        }
        ended.set_value();
    });
    ended.get_future().wait();
}

void BM_WholeViewportDatagramThroughRouter(benchmark::State& bench) {
    runDatagramPath(bench, Router::wholeDatagramVersion, Publishing::replicaState);
}
BENCHMARK(BM_WholeViewportDatagramThroughRouter)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_FragmentedViewportDatagramThroughRouter(benchmark::State& bench) {
    runDatagramPath(bench, Router::fragmentedDatagramVersion, Publishing::replicaState);
}
BENCHMARK(BM_FragmentedViewportDatagramThroughRouter)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The router alone: arrival to the datagram in the consumer's hands.
void BM_WholeViewportDatagramRouterOnly(benchmark::State& bench) {
    runDatagramPath(bench, Router::wholeDatagramVersion, Publishing::routerOnly);
}
BENCHMARK(BM_WholeViewportDatagramRouterOnly)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_FragmentedViewportDatagramRouterOnly(benchmark::State& bench) {
    runDatagramPath(bench, Router::fragmentedDatagramVersion, Publishing::routerOnly);
}
BENCHMARK(BM_FragmentedViewportDatagramRouterOnly)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace nerim
