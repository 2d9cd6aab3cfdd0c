// Decoding and validating a large semantic state as a state transfer hands it to the replica:
// 4,096 included rows (the most a screen may carry) of 200 columns.

#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>
#include <google/protobuf/arena.h>
#include <nerim/terminal/v2/state.pb.h>

#include <protocol/message_codec.h>
#include <protocol/shared_messages.h>
#include <protocol/terminal_state_v2_limits.h>
#include <protocol/terminal_state_v2_validator.h>

namespace {

namespace v2 = nerim::terminal::v2;
namespace limits = nerim::NerimTerminalStateV2Limits;

// These figures must agree with each other. filledColumns is 15 runs of 12 cells and must not
// exceed columns, viewportRows must not exceed the included rows of the primary screen, and the
// two id counts bound both the tables in makeLargestState and the ids that fillRow hands out.
constexpr std::uint32_t columns = 200;
constexpr std::uint32_t filledColumns = 180;
constexpr std::uint32_t viewportRows = 50;
constexpr std::uint32_t styleCount = 64;
constexpr std::uint32_t hyperlinkCount = 16;

// Shell text: runs of 12 cells, one run in three styled, a hyperlink every eighth run, and the
// last columns of each row left blank, so that the whole state stays within the transfer limit.
void fillRow(v2::Row* row, std::uint64_t line) {
    // The one number serves as line id and as row version, so each row of the primary screen
    // differs from its neighbours in both.
    row->mutable_start()->set_logical_line_id(line);
    row->set_row_version(line);
    for (std::uint32_t column = 0; column < filledColumns; ++column) {
        v2::Cell* cell = row->add_cells();
        cell->set_column(column);
        // One printable ASCII byte per cell: the remainder runs from 0 to 89, so the characters go
        // from '!' to 'z' and never include a space. Adding the line shifts the text by one from
        // row to row.
        cell->set_grapheme(std::string(1, static_cast<char>('!' + (line + column) % 90)));
        cell->set_width(1);
        const std::uint64_t run = line + column / 12;
        if (run % 3 == 0) {
            // The 1 + keeps the id within 1 to styleCount, the ids that makeLargestState declares.
            // A cell outside a styled run leaves the field unset.
            cell->set_style_id(1 + static_cast<std::uint32_t>(run % styleCount));
        }
        if (run % 8 == 0) {
            cell->set_hyperlink_id(1 + run % hyperlinkCount);
        }
    }
}

// Fills the tables first, then both screens, so that every style and hyperlink id in a cell has
// its entry. The primary screen carries the bulk, 180 cells in each included row; the alternate
// one has rows without cells.
v2::State makeLargestState() {
    v2::State state;
    state.set_schema_version(2);
    state.set_epoch("0123456789abcdef");
    state.set_generation(1);
    state.set_rows(viewportRows);
    state.set_cols(columns);
    // The factor repeats the index in all three colour bytes, which gives greys: entry 16 is
    // 0x101010.
    for (std::uint32_t i = 0; i < limits::indexedPaletteColors; ++i) {
        state.mutable_palette()->add_indexed_rgb(i * 0x010101);
    }
    // Ids start at 1, to match the 1 + in fillRow.
    for (std::uint32_t id = 1; id <= styleCount; ++id) {
        v2::Style* style = state.add_styles();
        style->set_id(id);
        style->mutable_foreground()->set_palette_index(id);
        // The remainder keeps each byte at 0xF0 or less, so nothing carries into the next colour:
        // id 17 gives 0x101010, id 31 gives 0xF0F0F0, and id 32 starts again at 0.
        style->mutable_background()->set_rgb(0x101010 * (id % 16));
    }
    for (std::uint32_t id = 1; id <= hyperlinkCount; ++id) {
        v2::Hyperlink* link = state.add_hyperlinks();
        link->set_id(id);
        link->set_uri("https://example.org/" + std::to_string(id));
    }
    v2::Screen* primary = state.mutable_primary();
    const auto included = static_cast<std::uint32_t>(limits::maximumIncludedRowsPerScreen);
    for (std::uint32_t i = 0; i < included; ++i) {
        fillRow(primary->add_included_rows(), 1000 + i);
    }
    // Puts the viewport at the end of the included rows: with 4,096 of them it starts at 4,046 and
    // the last 50 rows fill it. The subtraction is unsigned, so the row limit must stay at or
    // above viewportRows.
    primary->set_viewport_start(included - viewportRows);
    v2::Screen* alternate = state.mutable_alternate();
    for (std::uint32_t i = 0; i < viewportRows; ++i) {
        alternate->add_included_rows()->mutable_start()->set_logical_line_id(1 + i);
    }
    return state;
}

// Built and encoded once, on the first call, and kept until the program ends, so callers may hold
// the reference. Each benchmark calls it before its timed loop, which keeps the building out of
// the figures.
const std::string& encodedLargestState() {
    static const std::string encoded = nerim::NerimMessageCodec::encode(makeLargestState());
    return encoded;
}

// To be called after the timed loop, when the iteration count is final. Encoding benchmarks use
// the same encoded size, so the bytes per second of all of them compare directly. The limit
// counter is 1 when the state fits the transfer limit and 0 when a change to the constants made it
// too large.
void reportSize(benchmark::State& run) {
    run.SetBytesProcessed(static_cast<std::int64_t>(run.iterations()) *
                          static_cast<std::int64_t>(encodedLargestState().size()));
    run.counters["encoded_bytes"] = static_cast<double>(encodedLargestState().size());
    run.counters["within_state_limit"] =
        encodedLargestState().size() <= limits::maximumEncodedStateBytes ? 1 : 0;
}

void BM_DecodeAndValidateLargestState(benchmark::State& run) {
    const std::string& bytes = encodedLargestState();
    for (auto _ : run) {
        // Declared inside the loop, so freeing the decoded state is timed along with decoding it.
        auto state = nerim::NerimMessageCodec::decode<v2::State>(bytes);
        nerim::NerimTerminalStateV2Validator::validateState(state.value());
        benchmark::DoNotOptimize(state);
    }
    reportSize(run);
}
BENCHMARK(BM_DecodeAndValidateLargestState)->Unit(benchmark::kMillisecond);

// The protobuf runtime's own parse, without the codec's checks, for comparison.
void BM_RuntimeParseLargestState(benchmark::State& run) {
    const std::string& bytes = encodedLargestState();
    for (auto _ : run) {
        // A new message each round: one that is parsed into again would reuse its memory and hide
        // the cost of allocation.
        v2::State state;
        benchmark::DoNotOptimize(state.ParseFromString(bytes));
    }
    reportSize(run);
}
BENCHMARK(BM_RuntimeParseLargestState)->Unit(benchmark::kMillisecond);

// The runtime's parse into an arena, freed with it: the peer of the shared handle's decode.
void BM_RuntimeParseLargestStateIntoArena(benchmark::State& run) {
    const std::string& bytes = encodedLargestState();
    for (auto _ : run) {
        google::protobuf::Arena arena;
        // The arena owns the message, so there is no delete; both go at the end of the round,
        // within the measured time.
        auto* state = google::protobuf::Arena::CreateMessage<v2::State>(&arena);
        benchmark::DoNotOptimize(state->ParseFromString(bytes));
    }
    reportSize(run);
}
BENCHMARK(BM_RuntimeParseLargestStateIntoArena)->Unit(benchmark::kMillisecond);

// Decode and free of the shared handle, as the replica receives a state. Goal: 150 MB/s.
void BM_DecodeSharedLargestState(benchmark::State& run) {
    const std::string& bytes = encodedLargestState();
    for (auto _ : run) {
        auto state = nerim::SharedTerminalState::decode(bytes);
        benchmark::DoNotOptimize(state);
    }
    reportSize(run);
}
BENCHMARK(BM_DecodeSharedLargestState)->Unit(benchmark::kMillisecond);

// The codec's encode (with its UTF-8 check) beside the runtime's own serializer. Goal: at most
// 1.2 times the runtime.
void BM_EncodeLargestState(benchmark::State& run) {
    // Decoded once, outside the loop, so that only encoding is timed.
    // BM_RuntimeSerializeLargestState prepares its message in the same way, which makes the two
    // times comparable.
    const v2::State state =
        nerim::NerimMessageCodec::decode<v2::State>(encodedLargestState()).value();
    for (auto _ : run) {
        benchmark::DoNotOptimize(nerim::NerimMessageCodec::encode(state));
    }
    reportSize(run);
}
BENCHMARK(BM_EncodeLargestState)->Unit(benchmark::kMillisecond);

void BM_RuntimeSerializeLargestState(benchmark::State& run) {
    const v2::State state =
        nerim::NerimMessageCodec::decode<v2::State>(encodedLargestState()).value();
    for (auto _ : run) {
        benchmark::DoNotOptimize(state.SerializeAsString());
    }
    reportSize(run);
}
BENCHMARK(BM_RuntimeSerializeLargestState)->Unit(benchmark::kMillisecond);

// Decoding alone. Set beside BM_DecodeAndValidateLargestState, it shows what validation adds.
void BM_DecodeLargestState(benchmark::State& run) {
    const std::string& bytes = encodedLargestState();
    for (auto _ : run) {
        auto state = nerim::NerimMessageCodec::decode<v2::State>(bytes);
        benchmark::DoNotOptimize(state);
    }
    reportSize(run);
}
BENCHMARK(BM_DecodeLargestState)->Unit(benchmark::kMillisecond);

void BM_ValidateLargestState(benchmark::State& run) {
    const v2::State state =
        nerim::NerimMessageCodec::decode<v2::State>(encodedLargestState()).value();
    for (auto _ : run) {
        nerim::NerimTerminalStateV2Validator::validateState(state);
        // The state never changes and no result is used here, so this barrier makes the compiler
        // assume that memory may have changed and keep the validation in every round.
        benchmark::ClobberMemory();
    }
    reportSize(run);
}
BENCHMARK(BM_ValidateLargestState)->Unit(benchmark::kMillisecond);

// Into the shared handle that the replica keeps.
void BM_DecodeSharedAndValidateLargestState(benchmark::State& run) {
    const std::string& bytes = encodedLargestState();
    for (auto _ : run) {
        auto state = nerim::SharedTerminalState::decode(bytes);
        // value() unwraps the decoding result and the star reaches the message inside the handle,
        // so the validator reads the state in place.
        nerim::NerimTerminalStateV2Validator::validateState(*state.value());
        benchmark::DoNotOptimize(state);
    }
    reportSize(run);
}
BENCHMARK(BM_DecodeSharedAndValidateLargestState)->Unit(benchmark::kMillisecond);

} // namespace
