// Figures of the streaming layer: a full 8 MiB state from chunks to a validated message,
// replica installs and diffs, the render state of 8192 loaded rows, and one viewport datagram
// from arrival to a published state.
#include <benchmark/benchmark.h>

#include <core/streaming/streaming_replica.h>
#include <core/streaming/terminal_replica.h>
#include <core/streaming/terminal_state_chunk_assembler.h>
#include <protocol/message_codec.h>
#include <protocol/payload_compressor.h>
#include <protocol/sha256.h>
#include <protocol/terminal_state_v2_validator.h>

namespace nerim {
namespace {

namespace v2 = terminal::v2;

// Letters come from column, seed and line together, so text is the same on every run. With `cells`
// 0 the row carries only its line id and version, which is how the alternate rows and the
// datagram's patch metadata are made.
v2::Row row(std::uint64_t line, std::uint32_t cells, std::uint32_t seed) {
    v2::Row r;
    r.mutable_start()->set_logical_line_id(line);
    r.set_row_version(1);
    for (std::uint32_t i = 0; i < cells; ++i) {
        auto* cell = r.add_cells();
        cell->set_grapheme(std::string(1, static_cast<char>('a' + (i * 7 + seed + line) % 26)));
        cell->set_width(1);
        cell->set_column(i);
    }
    return r;
}

// `included` primary rows of `cells` cells, the last `rows` of them the viewport.
v2::State state(std::uint32_t rows, std::uint32_t cols, std::uint32_t included, std::uint32_t cells,
                std::uint64_t generation, std::uint64_t firstLine = 1) {
    v2::State s;
    s.set_schema_version(2);
    // The epoch is fixed, so states built with different generations still belong to one sequence,
    // and diffs can copy it from their base.
    s.set_epoch(std::string(16, 'e'));
    s.set_generation(generation);
    s.set_rows(rows);
    s.set_cols(cols);
    auto* primary = s.mutable_primary();
    for (std::uint32_t i = 0; i < included; ++i) {
        *primary->add_included_rows() = row(firstLine + i, cells, 0);
    }
    // Zero-based place of the first viewport row: 4096 included rows and 50 on screen give 4046.
    // `included` must be at least `rows`, or the unsigned subtraction wraps.
    primary->set_viewport_start(included - rows);
    primary->mutable_oldest_available()->set_logical_line_id(1);
    primary->mutable_included_start()->set_logical_line_id(firstLine);
    primary->mutable_newest_available()->set_logical_line_id(firstLine + included - 1);
    for (std::uint32_t i = 0; i < rows; ++i) {
        *s.mutable_alternate()->add_included_rows() = row(i + 1, 0, 0);
    }
    for (int i = 0; i < 256; ++i) {
        s.mutable_palette()->add_indexed_rgb(static_cast<std::uint32_t>(i));
    }
    return s;
}

// About 8 MiB encoded: 4096 rows of 200 cells.
const v2::State& largeState() {
    // Built on the first call and kept until the process ends, so the benchmarks that use it all
    // work on the same rows.
    static const v2::State s = state(50, 200, 4096, 200, 1);
    return s;
}

// Compresses the whole message first and then cuts the result into 16 pieces. The total size
// counts the bytes sent, while the hash covers the uncompressed message; if compression yields
// nothing, the raw bytes go out with no encoding set.
std::vector<v1::TerminalStateChunk> chunksOf(const std::string& raw) {
    const auto packed = NerimPayloadCompressor::compress(raw);
    const std::string& wire = packed ? *packed : raw;
    std::vector<v1::TerminalStateChunk> chunks;
    // Rounded up so that 16 steps cover everything. For 100 bytes the step is 7: fourteen full
    // chunks take 98, the next takes 2 and the last is empty.
    const std::size_t step = (wire.size() + 15) / 16;
    for (std::uint32_t i = 0; i < 16; ++i) {
        v1::TerminalStateChunk chunk;
        chunk.set_transfer_id(std::string(16, 't'));
        chunk.set_chunk_index(i);
        chunk.set_chunk_count(16);
        chunk.set_total_size(static_cast<std::uint32_t>(wire.size()));
        chunk.set_sha256(sha256(raw));
        // The offset is capped because substr throws when it starts past the end. In the 100-byte
        // case the last chunk would start at 105; capped to 100, it yields an empty string.
        chunk.set_data(wire.substr(std::min(wire.size(), i * step), step));
        if (packed) {
            chunk.set_encoding(v1::PAYLOAD_ENCODING_ZSTD);
            chunk.set_uncompressed_size(static_cast<std::uint32_t>(raw.size()));
        }
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}

void BM_AssembleState8MiB(benchmark::State& bench) {
    const std::string raw = NerimMessageCodec::encode(largeState());
    const auto chunks = chunksOf(raw);
    for (auto _ : bench) {
        // A new assembler for each pass, so no transfer meets what an earlier one with the same id
        // left behind.
        NerimTerminalStateChunkAssembler assembler;
        std::optional<SharedTerminalState> result;
        for (const auto& chunk : chunks) {
            result = assembler.accept(chunk);
        }
        benchmark::DoNotOptimize(result);
    }
    // The rate counts uncompressed bytes, not the bytes held in the chunks.
    bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * raw.size()));
    bench.counters["encoded_MiB"] = static_cast<double>(raw.size()) / 1048576.0;
}
BENCHMARK(BM_AssembleState8MiB)->Unit(benchmark::kMillisecond);

// This and the next three benchmarks time decompressing, hashing, decoding and validating one by
// one on the same state, to set beside the figure of the whole assembly.
void BM_DecompressState8MiB(benchmark::State& bench) {
    const std::string raw = NerimMessageCodec::encode(largeState());
    const std::string packed = *NerimPayloadCompressor::compress(raw);
    for (auto _ : bench) {
        benchmark::DoNotOptimize(NerimPayloadCompressor::decompress(
            packed, static_cast<std::int64_t>(raw.size()), 8'388'608));
    }
}
BENCHMARK(BM_DecompressState8MiB)->Unit(benchmark::kMillisecond);

void BM_HashState8MiB(benchmark::State& bench) {
    const std::string raw = NerimMessageCodec::encode(largeState());
    for (auto _ : bench) {
        benchmark::DoNotOptimize(sha256(raw));
    }
}
BENCHMARK(BM_HashState8MiB)->Unit(benchmark::kMillisecond);

void BM_DecodeState8MiB(benchmark::State& bench) {
    const std::string raw = NerimMessageCodec::encode(largeState());
    for (auto _ : bench) {
        benchmark::DoNotOptimize(NerimMessageCodec::decode<v2::State>(raw));
    }
}
BENCHMARK(BM_DecodeState8MiB)->Unit(benchmark::kMillisecond);

void BM_ValidateState8MiB(benchmark::State& bench) {
    for (auto _ : bench) {
        NerimTerminalStateV2Validator::validateState(largeState());
    }
}
BENCHMARK(BM_ValidateState8MiB)->Unit(benchmark::kMillisecond);

// Goal: under 10 ms.
void BM_InstallState4096Rows(benchmark::State& bench) {
    const SharedTerminalState s(state(50, 80, 4096, 80, 1));
    for (auto _ : bench) {
        // Each pass installs into an empty replica; reusing one would measure replacing a state
        // instead.
        NerimTerminalReplica replica;
        benchmark::DoNotOptimize(
            replica.applyValidatedState(NerimValidatedTerminalState::alreadyValidated(s)));
    }
    bench.counters["goal_ms"] = 10;
}
BENCHMARK(BM_InstallState4096Rows)->Unit(benchmark::kMillisecond);

void BM_ApplyOneRowDiffTo4096Rows(benchmark::State& bench) {
    const v2::State base = state(50, 80, 4096, 80, 1);
    NerimTerminalReplica replica;
    (void)replica.applyState(base);
    v1::TerminalStateDiff diff;
    diff.set_epoch(base.epoch());
    diff.set_base_generation(1);
    diff.set_target_generation(2);
    auto* metadata = diff.mutable_target_metadata();
    *metadata = base;
    metadata->set_generation(2);
    // The metadata began as a full copy of the base. Its rows are dropped because the diff names
    // them by anchor.
    metadata->mutable_primary()->clear_included_rows();
    metadata->mutable_alternate()->clear_included_rows();
    for (int i = 0; i < base.primary().included_rows_size() - 1; ++i) {
        *diff.add_primary_rows()->mutable_base_anchor() = base.primary().included_rows(i).start();
    }
    *diff.add_primary_rows()->mutable_replacement() = row(4096, 80, 3);
    for (const auto& r : base.alternate().included_rows()) {
        *diff.add_alternate_rows()->mutable_base_anchor() = r.start();
    }
    // Each diff continues the last one: one row replaced, every other named by anchor.
    std::uint64_t generation = 1;
    for (auto _ : bench) {
        bench.PauseTiming();
        // The base must be the generation the last pass reached: 1 to 2 first, then 2 to 3. The
        // metadata's generation has to move with the target.
        diff.set_base_generation(generation);
        diff.set_target_generation(generation + 1);
        metadata->set_generation(generation + 1);
        // The replacement's text stays the same from pass to pass; only its version rises,
        // starting at 2, above the 1 that row() gave the base.
        diff.mutable_primary_rows(4095)->mutable_replacement()->set_row_version(generation + 1);
        ++generation;
        bench.ResumeTiming();
        benchmark::DoNotOptimize(replica.applyDiff(diff));
    }
    bench.counters["goal_ms"] = 0.5;
    bench.counters["frame_ms"] = 1000.0 / 60;
}
BENCHMARK(BM_ApplyOneRowDiffTo4096Rows)->Unit(benchmark::kMillisecond);

// Goal: under 2 ms.
void BM_RenderState8192Rows(benchmark::State& bench) {
    NerimTerminalReplica replica;
    (void)replica.applyState(state(50, 80, 4096, 80, 1, 1));
    (void)replica.applyState(state(50, 80, 4096, 80, 2, 4097));
    for (auto _ : bench) {
        benchmark::DoNotOptimize(replica.renderState());
    }
    // Taken from the replica itself, so the output shows whether the earlier 4096 rows were really
    // kept.
    bench.counters["rows"] = static_cast<double>(replica.loadedPrimaryRows().size());
}
BENCHMARK(BM_RenderState8192Rows)->Unit(benchmark::kMicrosecond);

// Arrival of an encoded viewport datagram to the state the attachment publishes. Goal: under
// 0.25 ms; the router's own share is BM_WholeViewportDatagramRouterOnly.
void BM_ViewportDatagramToPublishedState(benchmark::State& bench) {
    const v2::State key = state(50, 200, 50, 200, 1);
    v1::TerminalViewportDatagram d;
    d.set_terminal_id("term");
    d.set_attachment_id("att");
    d.set_sparse_rows(true);
    d.set_inherited_fields(63);
    auto* diff = d.mutable_diff();
    diff->set_epoch(key.epoch());
    // Set once and never advanced: each datagram is a diff against the keyframe, not against the
    // datagram before it.
    diff->set_base_generation(1);
    auto* metadata = diff->mutable_target_metadata();
    *metadata = key;
    metadata->mutable_primary()->clear_included_rows();
    metadata->mutable_alternate()->clear_included_rows();
    metadata->clear_palette();
    auto* patch = d.add_primary_patches();
    patch->set_index(49);
    patch->set_base_index(49);
    *patch->mutable_metadata() = row(50, 0, 0);
    // One cell out and one in at column 10, so the row keeps its 200 cells. The old letter is 'q'
    // (70 + 50 = 120, remainder 16) and the new one 'g' (5 + 1 = 6).
    patch->set_cell_start(10);
    patch->set_delete_count(1);
    *patch->add_cells() = row(1, 1, 5).cells(0);
    std::uint64_t target = 2;
    // The two ids are the same as those set in the datagram.
    NerimStreamingReplica replica("term", "att", 128);
    (void)replica.installKeyframe(key);
    for (auto _ : bench) {
        // Both generations move together, from 2 upwards, so every datagram is newer than the
        // state already published.
        diff->set_target_generation(target);
        metadata->set_generation(target);
        ++target;
        bench.PauseTiming();
        // Encoding is the sender's work and stays out of the time; the clock runs again before
        // decoding, which belongs to arrival.
        const std::string bytes = NerimMessageCodec::encode(d);
        bench.ResumeTiming();
        auto decoded = NerimMessageCodec::decode<v1::TerminalViewportDatagram>(bytes);
        (void)replica.apply(*decoded);
        benchmark::DoNotOptimize(replica.publishedState());
    }
}
BENCHMARK(BM_ViewportDatagramToPublishedState)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace nerim
