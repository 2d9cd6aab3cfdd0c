// Hand-encoded states: what the validator sees after decoding bytes that carry unknown fields,
// repeated and merged fields, and known field numbers with the wrong wire type.

#include <cstdint>
#include <string>

#include <gtest/gtest.h>
#include <nerim/terminal/v2/state.pb.h>

#include <protocol/message_codec.h>
#include <protocol/terminal_state_v2_validation_error.h>
#include <protocol/terminal_state_v2_validator.h>

namespace nerim {
namespace {

namespace v2 = nerim::terminal::v2;

// Minimal protobuf wire writer for the fixtures.
std::string varint(std::uint64_t value) {
    std::string out;
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
    return out;
}
// The low 3 bits hold the wire type and the rest the field number. Widening to 64 bits before the
// shift keeps the top bits of a large number. Field 99 with type 5 gives 797, written as 9D 06.
std::string tag(std::uint32_t field, std::uint32_t wireType) {
    return varint((std::uint64_t{field} << 3) | wireType);
}
// Writes the value even when it is 0, which a normal encoder leaves out for a plain field.
std::string number(std::uint32_t field, std::uint64_t value) {
    return tag(field, 0) + varint(value);
}
// Wire type 2 serves strings, nested messages and packed lists alike, so this one helper wraps
// them all. The payload must already be encoded.
std::string bytes(std::uint32_t field, const std::string& payload) {
    return tag(field, 2) + varint(payload.size()) + payload;
}
std::string fixed32(std::uint32_t field, std::uint32_t value) {
    std::string out = tag(field, 5);
    for (int i = 0; i < 4; ++i) {
        // Shifting picks the bytes lowest first whatever the byte order of the host, so 0xDEADBEEF
        // is written as EF BE AD DE.
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
    return out;
}

const std::string epoch = "fedcba9876543210";

// Writes only the line ID, so the offset decodes as 0. Extra bytes go inside the anchor message,
// as in the other builders.
std::string anchor(std::uint64_t line, const std::string& extra = "") {
    return number(v2::Anchor::kLogicalLineIdFieldNumber, line) + extra;
}
std::string cell(const std::string& grapheme, std::uint32_t width, const std::string& extra = "") {
    return bytes(v2::Cell::kGraphemeFieldNumber, grapheme) +
           number(v2::Cell::kWidthFieldNumber, width) + extra;
}
// The start is a bare payload that gets wrapped here, whereas the cells must already have been
// wrapped by rowCell.
std::string row(const std::string& start, const std::string& cells = "",
                const std::string& extra = "") {
    return bytes(v2::Row::kStartFieldNumber, start) + cells + extra;
}
std::string rowCell(const std::string& payload) {
    return bytes(v2::Row::kCellsFieldNumber, payload);
}
std::string screenRow(const std::string& payload) {
    return bytes(v2::Screen::kIncludedRowsFieldNumber, payload);
}
std::string packedPalette(std::uint32_t colors) {
    std::string packed;
    for (std::uint32_t i = 0; i < colors; ++i) {
        // Repeats the index in all three colour bytes: entry 1 is 0x010101 and entry 255 is
        // 0xFFFFFF. Up to 256 entries the values stay within 24 bits.
        packed += varint(i * 0x010101);
    }
    return bytes(v2::Palette::kIndexedRgbFieldNumber, packed);
}
std::string unpackedPalette(std::uint32_t colors) {
    std::string fields;
    for (std::uint32_t i = 0; i < colors; ++i) {
        // Gives each entry its own tag, the unpacked form, which a parser has to accept next to
        // the packed one.
        fields += number(v2::Palette::kIndexedRgbFieldNumber, i);
    }
    return fields;
}

// A 1 by 1 state with unknown fields at every level: the state, both screens, a row, its
// anchor, a cell, a style's colour (which then holds no value) and the palette.
struct StateBytes {
    // This member includes its own tag, so a test can repeat the field or change its wire type.
    // The screens, style and palette below are bare payloads that encode() wraps.
    std::string epochField = bytes(v2::State::kEpochFieldNumber, epoch);
    std::string primary =
        screenRow(row(anchor(7, number(9, 1)), rowCell(cell("a", 1, bytes(15, "zz"))),
                      fixed32(99, 0xDEADBEEF))) +
        number(40, 3);
    std::string alternate = screenRow(row(anchor(1))) + bytes(41, "?");
    std::string palette = packedPalette(256) + number(20, 1);
    std::string style = number(v2::Style::kIdFieldNumber, 3) +
                        bytes(v2::Style::kForegroundFieldNumber, number(9, 4));
    std::string extra = number(1000, 1) + bytes(1001, "unknown");

    // The extra fields come last, and tests may append further fields to the result. A parser
    // treats such an appended field like any other repeated occurrence of it.
    std::string encode() const {
        return epochField + number(v2::State::kRowsFieldNumber, 1) +
               number(v2::State::kColsFieldNumber, 1) +
               bytes(v2::State::kPrimaryFieldNumber, primary) +
               bytes(v2::State::kAlternateFieldNumber, alternate) +
               bytes(v2::State::kStylesFieldNumber, style) +
               bytes(v2::State::kPaletteFieldNumber, palette) + extra;
    }
};

v2::State decode(const std::string& encoded) {
    auto state = NerimMessageCodec::decode<v2::State>(encoded);
    // A failed decode is recorded here but does not stop the function, so the fallback below
    // supplies an empty state. That state is then rejected for its epoch, which can equal an
    // expected message, yet the test has already failed.
    EXPECT_TRUE(state.has_value());
    return state.value_or(v2::State());
}

std::string rejection(const std::string& encoded) {
    const v2::State state = decode(encoded);
    try {
        NerimTerminalStateV2Validator::validateState(state);
    } catch (const NerimTerminalStateV2ValidationError& error) {
        return error.what();
    }
    return "";
}

TEST(TerminalStateV2WireFixtures, UnknownFieldsAtEveryLevelAreCarriedAndIgnored) {
    const v2::State state = decode(StateBytes{}.encode());
    const auto unknown = [](const google::protobuf::Message& m) {
        // Counts the unknown fields of this one message and not those of nested messages, hence
        // the separate check for each level.
        return m.GetReflection()->GetUnknownFields(m).field_count();
    };
    // Fields 1000 and 1001 from the extra bytes.
    EXPECT_EQ(unknown(state), 2);
    EXPECT_EQ(unknown(state.primary()), 1);
    EXPECT_EQ(unknown(state.primary().included_rows(0)), 1);
    EXPECT_EQ(unknown(state.primary().included_rows(0).start()), 1);
    EXPECT_EQ(unknown(state.primary().included_rows(0).cells(0)), 1);
    EXPECT_EQ(unknown(state.styles(0).foreground()), 1);
    EXPECT_EQ(state.styles(0).foreground().value_case(), v2::Color::VALUE_NOT_SET);
    EXPECT_EQ(unknown(state.palette()), 1);
    EXPECT_NO_THROW(NerimTerminalStateV2Validator::validateState(state));
}

TEST(TerminalStateV2WireFixtures, TheLastOfARepeatedEpochCounts) {
    StateBytes shortLast;
    // For a field that is not repeated, the last occurrence wins. Dropping one character leaves 15
    // bytes, which replace the valid epoch before them.
    shortLast.epochField += bytes(v2::State::kEpochFieldNumber, epoch.substr(1));
    EXPECT_EQ(rejection(shortLast.encode()), "terminal state epoch must be 16 bytes");

    StateBytes fullLast;
    // The opposite order: the one-byte epoch comes first and the full one overrides it.
    fullLast.epochField = bytes(v2::State::kEpochFieldNumber, "x") + fullLast.epochField;
    EXPECT_EQ(rejection(fullLast.encode()), "");
}

TEST(TerminalStateV2WireFixtures, KnownNumbersWithTheWrongWireTypeStayUnknown) {
    // The epoch as a varint is no epoch at all.
    StateBytes varintEpoch;
    // The value 16 only resembles the required length; it is stored as an unknown field and the
    // epoch stays empty.
    varintEpoch.epochField = number(v2::State::kEpochFieldNumber, 16);
    EXPECT_EQ(decode(varintEpoch.encode()).epoch(), "");
    EXPECT_EQ(rejection(varintEpoch.encode()), "terminal state epoch must be 16 bytes");

    // A width sent length-delimited leaves the cell's width at 0.
    StateBytes bytesWidth;
    bytesWidth.primary =
        screenRow(row(anchor(7), rowCell(bytes(v2::Cell::kGraphemeFieldNumber, "a") +
                                         bytes(v2::Cell::kWidthFieldNumber, "\x01"))));
    EXPECT_EQ(rejection(bytesWidth.encode()), "terminal grapheme width is invalid");

    // A row start sent as a varint is a missing anchor.
    StateBytes varintStart;
    varintStart.alternate = screenRow(number(v2::Row::kStartFieldNumber, 1));
    EXPECT_EQ(rejection(varintStart.encode()), "row anchor is missing");
}

TEST(TerminalStateV2WireFixtures, PaletteCountsPackedAndUnpackedEntriesTogether) {
    StateBytes split;
    // 200 packed and 56 unpacked entries make exactly 256. The next check drops one and ends at
    // 255.
    split.palette = packedPalette(200) + unpackedPalette(56);
    EXPECT_EQ(rejection(split.encode()), "");

    split.palette = packedPalette(200) + unpackedPalette(55);
    EXPECT_EQ(rejection(split.encode()), "terminal palette must contain 256 indexed colors");

    // Two palette fields merge into one palette of both lists.
    StateBytes twice;
    twice.palette = packedPalette(128);
    const std::string encoded =
        twice.encode() + bytes(v2::State::kPaletteFieldNumber, packedPalette(128));
    EXPECT_EQ(rejection(encoded), "");
}

TEST(TerminalStateV2WireFixtures, RepeatedScreenFieldsMergeBeforeValidation) {
    // The alternate screen sent in two parts holds both rows: one too many for a 1-row state.
    StateBytes split;
    // Anchor 2 follows anchor 1 from the first part, so the merged rows ascend. A smaller or equal
    // anchor would be reported before the row count is looked at.
    const std::string encoded =
        split.encode() + bytes(v2::State::kAlternateFieldNumber, screenRow(row(anchor(2))));
    EXPECT_EQ(decode(encoded).alternate().included_rows_size(), 2);
    EXPECT_EQ(rejection(encoded), "alternate screen must hold exactly one viewport");
}

TEST(TerminalStateV2WireFixtures, AStartHoldingOnlyUnknownFieldsIsPresent) {
    // An empty start message is present: (0, 0) is a valid anchor.
    StateBytes empty;
    // Writes the start's tag with length 0. Presence comes from the field being on the wire, not
    // from a value in it.
    empty.alternate = screenRow(row(""));
    EXPECT_EQ(rejection(empty.encode()), "");

    StateBytes unknownOnly;
    unknownOnly.alternate = screenRow(row(number(5, 5)));
    EXPECT_EQ(rejection(unknownOnly.encode()), "");
    EXPECT_EQ(decode(unknownOnly.encode()).alternate().included_rows(0).start().logical_line_id(),
              0u);
}

} // namespace
} // namespace nerim
