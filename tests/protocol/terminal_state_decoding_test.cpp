// A semantic state decodes to exactly what protobuf's own parse gives for the same bytes: the
// same fields and unknown fields, the same refusals, with or without an arena.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <google/protobuf/io/coded_stream.h>
#include <gtest/gtest.h>
#include <nerim/terminal/v2/state.pb.h>

#include <protocol/message_codec.h>
#include <protocol/shared_messages.h>
#include <support/case_names.h>

#include "wire_test_bytes.h"

namespace nerim {
namespace {

namespace v2 = terminal::v2;
using test::bytes;

// protobuf's parse with the codec's nesting limit.
std::optional<v2::State> runtimeParse(const std::string& wire) {
    // Lives outside any arena and serves as the reference that both codec paths are measured
    // against.
    v2::State state;
    google::protobuf::io::CodedInputStream input(reinterpret_cast<const std::uint8_t*>(wire.data()),
                                                 static_cast<int>(wire.size()));
    // Must be set before parsing and match the codec's limit; otherwise deeply nested input would
    // show differences that come from the settings and not from the decoding.
    input.SetRecursionLimit(NerimMessageCodec::maximumNesting);
    // The merge can also stop successfully at an end-group tag that matches nothing.
    // ConsumedEntireMessage turns that into a refusal, so trailing bytes are not silently dropped.
    if (!state.MergePartialFromCodedStream(&input) || !input.ConsumedEntireMessage()) {
        return std::nullopt;
    }
    return state;
}

// How the codec's decode (plain and into a shared handle) differs from the runtime; empty when
// it does not.
std::string difference(const std::string& wire) {
    // Order matters below: acceptance is compared first, because the field comparisons dereference
    // all three results and need them to hold a value.
    const auto expected = runtimeParse(wire);
    const auto decoded = NerimMessageCodec::decode<v2::State>(wire);
    const auto shared = SharedTerminalState::decode(wire);
    if (decoded.has_value() != expected.has_value() || shared.has_value() != expected.has_value()) {
        return expected ? "refused what protobuf accepts" : "accepted what protobuf refuses";
    }
    // Reached when all three refused the bytes, which counts as agreement.
    if (!expected) {
        return "";
    }
    // Serialized bytes include unknown fields, so a field that the codec drops or alters shows up
    // here even if no accessor exists for it.
    const std::string want = expected->SerializeAsString();
    if (decoded->SerializeAsString() != want) {
        return "decoded other fields: " + decoded->ShortDebugString();
    }
    // The handle is converted back to a plain message first, so this also covers the conversion.
    if (shared->toMessage().SerializeAsString() != want) {
        return "the shared handle holds other fields: " + shared->toMessage().ShortDebugString();
    }
    return "";
}

// Encodes seven bits per byte, lowest first, with the top bit set on every byte but the last. 300
// becomes AC 02: the low seven bits 2C with the top bit set, then 300 >> 7 = 2. Zero still gives
// one byte.
std::string varint(std::uint64_t value) {
    std::string out;
    while (value >= 0x80) {
        // The cast keeps the low eight bits, so higher bits of value fall away here and are
        // written by later rounds.
        out.push_back(static_cast<char>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
    return out;
}

// A length-delimited field with a one-byte tag.
std::string field(std::uint8_t tag, const std::string& body) {
    // One tag byte limits this to field numbers 1 to 15. For example, tag 0A with body 08 05 gives
    // 0A 02 08 05. The length is computed from the body, so cases that need a wrong length write
    // it by hand.
    return std::string(1, static_cast<char>(tag)) + varint(body.size()) + body;
}

// Bytes as one cell of one row of the primary screen.
std::string inCell(const std::string& cellBytes) {
    // The tags read from the outside in: 32 is field 6 of the state, 0A field 1 of the screen, 1A
    // field 3 of the row, each length-delimited.
    return field(0x32, field(0x0a, field(0x1a, cellBytes)));
}

// Same path as inCell but one level shorter. Concatenating two results repeats the screen field in
// the state, which protobuf merges into one screen.
std::string inRow(const std::string& rowBytes) {
    return field(0x32, field(0x0a, rowBytes));
}

// A state with every kind of field the rows carry, and tables, title and palette around them.
v2::State sampleState() {
    // The values are chosen for their encodings and need only decode; nothing here runs the state
    // through a validator.
    v2::State state;
    state.set_schema_version(2);
    state.set_epoch("0123456789abcdef");
    state.set_generation(9);
    state.set_rows(2);
    state.set_cols(3);
    state.set_title("T\xC3\xA9");
    state.add_styles()->set_id(1);
    state.mutable_styles(0)->mutable_foreground()->set_rgb(0x123456);
    state.add_hyperlinks()->set_id(7);
    state.mutable_hyperlinks(0)->set_uri("https://example.org/");
    state.mutable_palette()->add_indexed_rgb(0xFFFFFF);
    // Both screens get the same content, so the cuts and byte changes reach the row data of each
    // one.
    for (v2::Screen* screen : {state.mutable_primary(), state.mutable_alternate()}) {
        screen->set_viewport_start(1);
        screen->add_tab_stops(2);
        screen->mutable_cursor()->set_x(1);
        // The three rows differ on purpose: offsets are 1, 0, 1, versions 300, 600, 900 need more
        // than one varint byte, and only the second row wraps.
        for (std::uint64_t line = 1; line <= 3; ++line) {
            v2::Row* row = screen->add_included_rows();
            row->mutable_start()->set_logical_line_id(line);
            row->mutable_start()->set_cell_offset(static_cast<std::uint32_t>(line % 2));
            row->set_row_version(line * 300);
            row->set_wrapped_to_next(line == 2);
            // Column 0 holds a one-byte grapheme of width 1 with no link; column 1 holds a
            // three-byte grapheme of width 2 with style 1 and link 7.
            for (std::uint32_t column = 0; column < 2; ++column) {
                v2::Cell* cell = row->add_cells();
                cell->set_column(column);
                cell->set_width(1 + column);
                cell->set_grapheme(column == 0 ? "a" : "\xE4\xB8\xAD");
                cell->set_style_id(column);
                cell->set_hyperlink_id(column == 1 ? 7 : 0);
            }
        }
    }
    return state;
}

TEST(TerminalStateDecoding, EveryCutAndEveryChangedByteAsTheRuntime) {
    const std::string wire = sampleState().SerializeAsString();
    // Asserted first, because if the untouched bytes already differed, the loops below would
    // report noise.
    ASSERT_EQ(difference(wire), "");
    std::vector<std::string> found;
    // A cut that falls between two top-level fields still leaves a valid message, so the test asks
    // for agreement with protobuf and not for refusal.
    for (std::size_t length = 0; length < wire.size(); ++length) {
        if (auto d = difference(wire.substr(0, length)); !d.empty()) {
            found.push_back("cut at " + std::to_string(length) + ": " + d);
        }
    }
    // Replaces one byte at a time with all 256 values, which hits tags, lengths, varints and text
    // alike. The cost is 256 comparisons per wire byte, so enlarging sampleState slows this test
    // directly.
    for (std::size_t at = 0; at < wire.size(); ++at) {
        for (int value = 0; value < 256; ++value) {
            std::string changed = wire;
            changed[at] = static_cast<char>(value);
            if (auto d = difference(changed); !d.empty()) {
                found.push_back("byte " + std::to_string(at) + " = " + std::to_string(value) +
                                ": " + d);
            }
        }
    }
    // The streamed part is evaluated only on failure, so front() is not called on an empty vector.
    EXPECT_TRUE(found.empty()) << found.size() << " differences, the first: " << found.front();
}

// Opens all groups and then closes them, so the input is balanced: two levels give 7B 7B 7C 7C.
// Only the depth can make it fail.
std::string nestedGroups(int levels) {
    // Field 15 is no field of a cell: the groups are unknown fields, one level per group.
    return std::string(static_cast<std::size_t>(levels), '\x7b') +
           std::string(static_cast<std::size_t>(levels), '\x7c');
}

// The name becomes part of the test name, so it must be unique and made of letters and digits. The
// wire is a whole state, not just the cell or row under test.
struct WireCase {
    const char* name;
    std::string wire;
    // What protobuf itself must do with the bytes; the codec is then held to the same result.
    bool decodes;
};

using test::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it by ADL

class TerminalStateWire : public ::testing::TestWithParam<WireCase> {};

TEST_P(TerminalStateWire, DecodesAsTheRuntime) {
    // Agreement alone would also pass if both sides refused a case for an unintended reason, such
    // as a typing slip in the bytes. This pins the expected outcome first.
    ASSERT_EQ(runtimeParse(GetParam().wire).has_value(), GetParam().decodes)
        << "the case does not show what it is named for";
    EXPECT_EQ(difference(GetParam().wire), "") << test::hex(GetParam().wire);
}

// Some cases guard against shortcuts. WrappedFromALargeVarint encodes 256 (80 02), whose low byte
// is zero, yet the bool must be true. TwoByteTags spells tag 12 as 92 00, and LongLength spells
// length 1 in five bytes. CellPastItsRow claims five bytes where two remain. The last two cases
// meet the nesting limit exactly: 3 + 97 = 100 levels pass, 3 + 98 = 101 do not.
INSTANTIATE_TEST_SUITE_P(
    Cases, TerminalStateWire,
    ::testing::Values(
        WireCase{"Empty", "", true},
        WireCase{"UnknownVarintInCell", inCell(bytes("12 01 61 48 05 30 02")), true},
        WireCase{"UnknownFixedInCell", inCell(bytes("49 01 02 03 04 05 06 07 08 4D 01 02 03 04")),
                 true},
        WireCase{"UnknownBytesInCell", inCell(bytes("52 02 68 69 30 01")), true},
        WireCase{"UnknownGroupInCell", inCell(bytes("30 01 5B 08 01 5C 38 02")), true},
        WireCase{"UnknownFieldsInRowScreenAndState",
                 field(0x32, field(0x0a, bytes("10 05 28 01")) + bytes("60 07")) +
                     bytes("F8 01 09"),
                 true},
        WireCase{"UnknownFieldInAnchor", inRow(field(0x0a, bytes("08 05 18 02"))), true},
        WireCase{"KnownNumbersOtherWireTypes",
                 inCell(bytes("10 05 25 01 02 03 04 32 01 30")) + inRow(bytes("1D 01 02 03 04")),
                 true},
        WireCase{"LongVarints", inCell(bytes("30 81 80 00 28 FF FF FF FF FF FF FF FF FF 01")),
                 true},
        WireCase{"TenByteVarintKeepsLowBits", inCell(bytes("20 FF FF FF FF FF FF FF FF FF 7F")),
                 true},
        WireCase{"ElevenByteVarint", inCell(bytes("20 FF FF FF FF FF FF FF FF FF FF 01")), false},
        WireCase{"TwoByteTags", inCell(bytes("92 00 01 62 B0 00 03")), true},
        WireCase{"LongLength", inCell(bytes("12 81 80 80 80 00 63")), true},
        WireCase{"GraphemeTwiceLastWins", inCell(bytes("12 01 61 12 02 C3 A9")), true},
        WireCase{"StartTwiceMerges",
                 inRow(field(0x0a, bytes("08 05")) + bytes("10 01") + field(0x0a, bytes("10 03"))),
                 true},
        WireCase{"PrimaryTwiceMerges",
                 inRow(bytes("10 01")) + bytes("40 01") + inRow(bytes("10 02")), true},
        WireCase{"WrappedFromALargeVarint", inRow(bytes("20 80 02")), true},
        WireCase{"FourByteGrapheme", inCell(field(0x12, bytes("F0 9F 98 80"))), true},
        WireCase{"OverlongGrapheme", inCell(field(0x12, bytes("C0 80"))), false},
        WireCase{"SurrogateGrapheme", inCell(field(0x12, bytes("ED A0 80"))), false},
        WireCase{"GraphemeAboveUnicode", inCell(field(0x12, bytes("F4 90 80 80"))), false},
        WireCase{"CutSequenceGrapheme", inCell(field(0x12, bytes("E4 B8"))), false},
        WireCase{"StrayContinuationGrapheme", inCell(field(0x12, bytes("61 80"))), false},
        WireCase{"FieldZeroInCell", inCell(bytes("30 01 00 01")), false},
        WireCase{"EndGroupInCell", inCell(bytes("30 01 0C")), false},
        WireCase{"WireType6InCell", inCell(bytes("0E 00")), false},
        WireCase{"WireType7InRow", inRow(bytes("0F 00")), false},
        WireCase{"CellPastItsRow", field(0x32, field(0x0a, bytes("1A 05 30 01"))), false},
        WireCase{"RowPastTheState", bytes("32 04 0A 08 10 01"), false},
        WireCase{"TruncatedVarintInCell", inCell(bytes("30 80")), false},
        // A cell is three levels deep; the groups in it may take the rest of the limit.
        WireCase{"GroupsInACellUpToTheLimit", inCell(nestedGroups(97)), true},
        WireCase{"GroupsInACellPastTheLimit", inCell(nestedGroups(98)), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TerminalStateDecoding, ALargeStateInHugeBlocksAsTheRuntime) {
    v2::State state = sampleState();
    // A copy, so it can be widened to 200 cells and reused while rows are added to the state it
    // came from.
    v2::Row row = state.primary().included_rows(0);
    for (std::uint32_t column = 2; column < 200; ++column) {
        *row.add_cells() = row.cells(static_cast<int>(column % 2));
    }
    // Adds 1000 wide rows; only the line ID changes between them, since the volume matters here
    // and not the variety.
    for (std::uint64_t line = 10; line < 1010; ++line) {
        row.mutable_start()->set_logical_line_id(line);
        *state.mutable_primary()->add_included_rows() = row;
    }
    // One array larger than a whole arena block.
    for (std::uint32_t i = 0; i < 600'000; ++i) {
        state.mutable_palette()->add_indexed_rgb(i);
    }
    const std::string wire = state.SerializeAsString();
    // Keeps the test meaningful: if the sample shrank below 2 MiB (2,097,152 bytes), it would fail
    // here instead of quietly checking a small state.
    ASSERT_GT(wire.size(), std::size_t{2} << 20);
    EXPECT_EQ(difference(wire), "");
}

} // namespace
} // namespace nerim
