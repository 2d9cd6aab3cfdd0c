// Throughput of encoding and decoding a 4 MiB envelope, the cost of copying the copy-on-write
// handle of an 8 MiB state, and equality and hashing of the hot table keys.
#include <string>

#include <benchmark/benchmark.h>
#include <nerim/v1/envelope.pb.h>

#include <protocol/message_codec.h>
#include <protocol/message_equality.h>
#include <protocol/shared_messages.h>

namespace nerim {
namespace {

// Targets for the builders below, not exact sizes: the two envelopes stay a little under theirs,
// while the state ends at or just above its own.
constexpr std::size_t envelopeBytes = 4 * 1024 * 1024;
constexpr std::size_t stateBytes = 8 * 1024 * 1024;

// A directory listing: many small nested records, the structured case.
v1::WireMessage listingEnvelope() {
    v1::WireMessage envelope;
    v1::Response* response = envelope.mutable_response();
    response->set_request_id("0f8fad5b-d9cb-469f-a165-70867728950e");
    v1::FileListResponse* list = response->mutable_file_list();
    std::size_t index = 0;
    // Stops within 256 bytes of the target. An entry takes well under that, so the last one added
    // does not carry the envelope past 4 MiB. The size is computed anew over all entries in every
    // round, which makes building slow; the benchmarks therefore keep the result in a static.
    while (envelope.ByteSizeLong() < envelopeBytes - 256) {
        v1::FileMetadata* entry = list->add_entries();
        const std::string name = "file-" + std::to_string(index++) + ".txt";
        entry->set_path("/home/user/project/src/" + name);
        entry->set_name(name);
        entry->set_kind(v1::FILE_KIND_REGULAR);
        // The index has already moved on in the name above, so file-0.txt gets size 37 and a time
        // ending in 1.
        entry->set_size(index * 37);
        entry->set_mode(0644);
        entry->set_modified_unix_ns(1'700'000'000'000'000'000 + static_cast<std::int64_t>(index));
    }
    return envelope;
}

// A state chunk: one large bytes field, the bulk case.
v1::WireMessage chunkEnvelope() {
    v1::WireMessage envelope;
    v1::TerminalStateChunk* chunk =
        envelope.mutable_terminal_event()->mutable_semantic_state_chunk();
    chunk->set_transfer_id(std::string(16, 't'));
    // The 64 bytes held back leave room for the transfer id and for the tags and lengths of the
    // nested messages around the data.
    chunk->set_data(std::string(envelopeBytes - 64, 'x'));
    return envelope;
}

// Adds whole rows of 200 cells until the target is reached, so the result exceeds it by less than
// one row. Only the bulk matters here: the cells name style ids 0 to 6, but no style table is
// filled, and the state is copied and measured, not validated.
terminal::v2::State largeState() {
    terminal::v2::State state;
    state.set_epoch(std::string(16, 'e'));
    state.set_cols(200);
    state.set_rows(50);
    std::uint64_t line = 1;
    while (state.ByteSizeLong() < stateBytes) {
        terminal::v2::Row* row = state.mutable_primary()->add_included_rows();
        row->mutable_start()->set_logical_line_id(line++);
        for (std::uint32_t column = 0; column < 200; ++column) {
            terminal::v2::Cell* cell = row->add_cells();
            cell->set_grapheme("a");
            cell->set_column(column);
            cell->set_width(1);
            cell->set_style_id(column % 7);
        }
    }
    return state;
}

// The string is created and freed within each round, so its allocation counts as part of encoding.
// Every round encodes the same message, so the last size stands for all of them when the total is
// computed.
void encodeBenchmark(benchmark::State& run, const v1::WireMessage& envelope) {
    std::size_t bytes = 0;
    for (auto _ : run) {
        std::string wire = NerimMessageCodec::encode(envelope);
        bytes = wire.size();
        benchmark::DoNotOptimize(wire);
    }
    run.SetBytesProcessed(static_cast<std::int64_t>(run.iterations() * bytes));
    run.counters["envelope_bytes"] = static_cast<double>(bytes);
}

// Encodes once before the loop, so only decoding, and freeing the decoded message, is timed. The
// throughput counts wire bytes, as in encodeBenchmark.
void decodeBenchmark(benchmark::State& run, const v1::WireMessage& envelope) {
    const std::string wire = NerimMessageCodec::encode(envelope);
    for (auto _ : run) {
        auto decoded = NerimMessageCodec::decode<v1::WireMessage>(wire);
        benchmark::DoNotOptimize(decoded);
    }
    run.SetBytesProcessed(static_cast<std::int64_t>(run.iterations() * wire.size()));
}

void BM_EncodeListingEnvelope4MiB(benchmark::State& run) {
    // Static because the library may call this function several times while it settles on an
    // iteration count; the envelope is then built only once.
    static const v1::WireMessage envelope = listingEnvelope();
    encodeBenchmark(run, envelope);
}
BENCHMARK(BM_EncodeListingEnvelope4MiB)->Unit(benchmark::kMillisecond);

void BM_DecodeListingEnvelope4MiB(benchmark::State& run) {
    static const v1::WireMessage envelope = listingEnvelope();
    decodeBenchmark(run, envelope);
}
BENCHMARK(BM_DecodeListingEnvelope4MiB)->Unit(benchmark::kMillisecond);

void BM_EncodeChunkEnvelope4MiB(benchmark::State& run) {
    static const v1::WireMessage envelope = chunkEnvelope();
    encodeBenchmark(run, envelope);
}
BENCHMARK(BM_EncodeChunkEnvelope4MiB)->Unit(benchmark::kMillisecond);

void BM_DecodeChunkEnvelope4MiB(benchmark::State& run) {
    static const v1::WireMessage envelope = chunkEnvelope();
    decodeBenchmark(run, envelope);
}
BENCHMARK(BM_DecodeChunkEnvelope4MiB)->Unit(benchmark::kMillisecond);

void BM_CopySharedState8MiB(benchmark::State& run) {
    static const SharedTerminalState state(largeState());
    for (auto _ : run) {
        // Both making and dropping the copy are timed. The static original still holds the state,
        // so dropping a copy does not free it.
        SharedTerminalState copy = state;
        benchmark::DoNotOptimize(copy);
    }
    // A counter rather than a throughput, since the copy is of the handle and the 8 MiB are not
    // moved. Its time should not grow with this size.
    run.counters["state_bytes"] = static_cast<double>(state->ByteSizeLong());
}
BENCHMARK(BM_CopySharedState8MiB);

// Sets several fields, nested colours among them, so that equality and hashing have more to visit
// than an id.
terminal::v2::Style sampleStyle() {
    terminal::v2::Style style;
    style.set_id(12);
    style.mutable_foreground()->set_palette_index(196);
    style.mutable_background()->set_rgb(0x202020);
    style.set_intensity(terminal::v2::INTENSITY_BOLD);
    style.set_underline(terminal::v2::UNDERLINE_CURLY);
    style.set_italic(true);
    return style;
}

terminal::v2::Anchor sampleAnchor() {
    terminal::v2::Anchor anchor;
    anchor.set_logical_line_id(123456789);
    anchor.set_cell_offset(80);
    return anchor;
}

void BM_StyleEquality(benchmark::State& run) {
    // Two separate objects with equal contents: the comparison can neither stop at a first
    // difference nor succeed by finding the same address, so it has to go through every field.
    const terminal::v2::Style a = sampleStyle();
    const terminal::v2::Style b = sampleStyle();
    for (auto _ : run) {
        benchmark::DoNotOptimize(messagesEqual(a, b));
    }
}
BENCHMARK(BM_StyleEquality);

void BM_StyleHash(benchmark::State& run) {
    const terminal::v2::Style style = sampleStyle();
    for (auto _ : run) {
        benchmark::DoNotOptimize(messageHash(style));
    }
}
BENCHMARK(BM_StyleHash);

void BM_AnchorEquality(benchmark::State& run) {
    const terminal::v2::Anchor a = sampleAnchor();
    // Equal but distinct, for the same reason as in BM_StyleEquality.
    const terminal::v2::Anchor b = sampleAnchor();
    for (auto _ : run) {
        benchmark::DoNotOptimize(messagesEqual(a, b));
    }
}
BENCHMARK(BM_AnchorEquality);

void BM_AnchorHash(benchmark::State& run) {
    const terminal::v2::Anchor anchor = sampleAnchor();
    for (auto _ : run) {
        benchmark::DoNotOptimize(messageHash(anchor));
    }
}
BENCHMARK(BM_AnchorHash);

// The reflective walk on the same keys, for comparison with the fast paths above.
void BM_StyleHashReflective(benchmark::State& run) {
    const terminal::v2::Style style = sampleStyle();
    // The overload is chosen by the static type, so the reference to the base class selects the
    // reflective hash. Passing style itself would measure the same path as BM_StyleHash.
    const google::protobuf::Message& message = style;
    for (auto _ : run) {
        benchmark::DoNotOptimize(messageHash(message));
    }
}
BENCHMARK(BM_StyleHashReflective);

} // namespace
} // namespace nerim
