/*
 * Pins down when two protobuf messages count as equal and which of them must hash alike. Messages
 * are built through setters or decoded from raw wire bytes, then passed to messagesEqual and
 * messageHash. Text is compared after Unicode normalization, while presence, the chosen oneof
 * member, list order and unknown fields all make a difference. The later tests use the hash and
 * equality functors as set keys and compare type-specific calls with calls made through the
 * Message base class.
 */
#include <string>
#include <unordered_set>

#include <gtest/gtest.h>
#include <nerim/v1/envelope.pb.h>

#include <protocol/message_codec.h>
#include <protocol/message_equality.h>
#include <protocol/protocol_negotiation.h>

#include "wire_test_bytes.h"

namespace nerim {
namespace {

namespace v2 = terminal::v2;
using test::bytes;

template <class M>
M decoded(std::string_view wire) {
    // A failed decode is recorded without stopping the test, and value_or then supplies an empty
    // message so that the caller never dereferences an empty optional.
    auto message = NerimMessageCodec::decode<M>(wire);
    EXPECT_TRUE(message);
    return message.value_or(M());
}

template <class M>
void expectEqualAndSameHash(const M& a, const M& b) {
    // Equality is checked in both directions because a one-sided comparison could miss something
    // only the second message has. Equal messages must also hash alike, or a hash container would
    // keep both as separate keys.
    EXPECT_TRUE(messagesEqual(a, b));
    EXPECT_TRUE(messagesEqual(b, a));
    EXPECT_EQ(messageHash(a), messageHash(b));
}

TEST(MessageEquality, StringsCompareCanonically) {
    v1::ClientHello composed;
    // C3 A9 is the single code point U+00E9. The other spelling is a plain e followed by CC 81,
    // the combining acute accent U+0301; both normalize to the same text.
    composed.set_username("\xC3\xA9");
    v1::ClientHello decomposed;
    decomposed.set_username("e\xCC\x81");
    // Shows that the wire bytes really differ, so the equality that follows cannot come from
    // comparing encodings.
    EXPECT_NE(NerimMessageCodec::encode(composed), NerimMessageCodec::encode(decomposed));
    expectEqualAndSameHash(composed, decomposed);
    decomposed.set_username("E\xCC\x81");
    EXPECT_FALSE(messagesEqual(composed, decomposed)); // no case folding
    // Bytes are compared as they are.
    v1::ServerHello a;
    a.set_challenge("\xC3\xA9");
    v1::ServerHello b;
    b.set_challenge("e\xCC\x81");
    EXPECT_FALSE(messagesEqual(a, b));
}

TEST(MessageEquality, UnknownFieldsCountInArrivalOrder) {
    // 62 is 12 * 8 + 2 and 6A is 13 * 8 + 2, so these are two empty length-delimited fields, 12
    // and then 13. The swapped input holds the same fields the other way round, and the last one
    // gives field 13 a single zero byte as content.
    const auto one = decoded<v1::WireMessage>(bytes("62 00 6A 00"));
    const auto same = decoded<v1::WireMessage>(bytes("62 00 6A 00"));
    const auto swapped = decoded<v1::WireMessage>(bytes("6A 00 62 00"));
    const auto other = decoded<v1::WireMessage>(bytes("62 00 6A 01 00"));
    expectEqualAndSameHash(one, same);
    EXPECT_FALSE(messagesEqual(one, swapped));
    EXPECT_FALSE(messagesEqual(one, other));
}

TEST(MessageEquality, PresenceCounts) {
    v1::TerminalInfo absent;
    v1::TerminalInfo zero;
    // exit_code tracks presence, so a stored zero differs from no value. rows does not, so setting
    // it to 0 leaves the message equal to a new one.
    zero.set_exit_code(0);
    EXPECT_FALSE(messagesEqual(absent, zero));
    v1::TerminalInfo rowsZero;
    rowsZero.set_rows(0);
    expectEqualAndSameHash(absent, rowsZero);

    v1::SpawnResponse noTerminal;
    v1::SpawnResponse emptyTerminal;
    emptyTerminal.mutable_terminal();
    EXPECT_FALSE(messagesEqual(noTerminal, emptyTerminal));
}

TEST(MessageEquality, OneofsCompareAsUnits) {
    v1::Request none;
    v1::Request emptyList;
    emptyList.mutable_list();
    EXPECT_FALSE(messagesEqual(none, emptyList));
    v1::Request listAgain;
    listAgain.mutable_list();
    emptyList.set_request_id("r");
    listAgain.set_request_id("r");
    expectEqualAndSameHash(emptyList, listAgain);
    v1::Request workspaces;
    workspaces.set_request_id("r");
    workspaces.mutable_list_workspaces();
    EXPECT_FALSE(messagesEqual(emptyList, workspaces));

    // Both members carry the same path, so only the oneof case can tell the two requests apart.
    v1::Request mkdir;
    mkdir.mutable_make_directory()->set_path("/a");
    v1::Request remove;
    remove.mutable_remove_file()->set_path("/a");
    EXPECT_FALSE(messagesEqual(mkdir, remove));

    v1::TerminalCommand detachFalse;
    detachFalse.set_detach(false);
    EXPECT_FALSE(messagesEqual(detachFalse, v1::TerminalCommand()));
}

TEST(MessageEquality, ListsCompareInOrderAndEnumsByNumber) {
    v1::TerminalInfo ab;
    ab.add_argv("a");
    ab.add_argv("b");
    v1::TerminalInfo ba;
    ba.add_argv("b");
    ba.add_argv("a");
    EXPECT_FALSE(messagesEqual(ab, ba));
    expectEqualAndSameHash(v1::TerminalInfo(), v1::TerminalInfo());

    // 18 is 3 * 8 + 0, so kind arrives as the varint 7. It must equal the same number set through
    // a cast, whether or not the enum has a name for it.
    v1::FileMetadata seven = decoded<v1::FileMetadata>(bytes("18 07"));
    v1::FileMetadata sevenBuilt;
    sevenBuilt.set_kind(static_cast<v1::FileKind>(7));
    v1::FileMetadata eight;
    eight.set_kind(static_cast<v1::FileKind>(8));
    expectEqualAndSameHash(seven, sevenBuilt);
    EXPECT_FALSE(messagesEqual(seven, eight));
}

TEST(MessageEquality, StylesDifferingOnlyInUnknownFieldsAreDistinctKeys) {
    v2::Style plain;
    plain.set_id(3);
    plain.mutable_foreground()->set_rgb(0xFF0000);
    v2::Style extended = plain;
    // F8 01 is a two-byte tag: 0x78 + 128 = 248 = 31 * 8, which is field 31 as a varint, here with
    // value 1. The declared fields of both styles stay identical.
    ASSERT_TRUE(NerimMessageCodec::setUnknownFieldBytes(extended, bytes("F8 01 01")));
    std::unordered_set<v2::Style, MessageHash, MessageEqual> styles{plain, extended};
    EXPECT_EQ(styles.size(), 2u);
    // An equal key is already stored, so this insert must find it through the hash and equality
    // functors and add nothing.
    styles.insert(plain);
    EXPECT_EQ(styles.size(), 2u);
}

// The fast paths must agree with the reflective walk on equality and on the hash.
TEST(MessageEquality, FastPathsAgreeWithTheReflectiveWalk) {
    // Overloads are chosen by static type. Taking a Message reference therefore leads to the
    // general overload, while a direct call with a v2::Anchor or v2::Style can pick one made for
    // that type. Calling messageHash directly on both sides would compare a path with itself.
    const auto generic = [](const google::protobuf::Message& m) { return messageHash(m); };
    const auto genericEqual = [](const google::protobuf::Message& a,
                                 const google::protobuf::Message& b) {
        return messagesEqual(a, b);
    };

    v2::Anchor anchor;
    anchor.set_logical_line_id(41);
    anchor.set_cell_offset(2);
    EXPECT_EQ(messageHash(anchor), generic(anchor));
    v2::Anchor other = anchor;
    other.set_cell_offset(3);
    EXPECT_EQ(messagesEqual(anchor, other), genericEqual(anchor, other));
    // Unknown fields must enter the hash on both paths too; 18 01 is field 3 with the varint 1.
    ASSERT_TRUE(NerimMessageCodec::setUnknownFieldBytes(other, bytes("18 01")));
    EXPECT_EQ(messageHash(other), generic(other));

    v2::Style style;
    style.set_id(9);
    style.mutable_foreground()->set_default_color(false);
    style.mutable_background()->set_palette_index(200);
    style.mutable_underline_color()->set_rgb(0x123456);
    style.set_intensity(v2::INTENSITY_BOLD);
    style.set_underline(static_cast<v2::Underline>(17));
    style.set_italic(true);
    style.set_vertical_align(2);
    EXPECT_EQ(messageHash(style), generic(style));
    v2::Style noForeground = style;
    noForeground.clear_foreground();
    EXPECT_FALSE(messagesEqual(style, noForeground));
    EXPECT_EQ(genericEqual(style, noForeground), false);
    EXPECT_EQ(messageHash(noForeground), generic(noForeground));

    v2::Hyperlink link;
    link.set_id(5);
    link.set_uri("https://example.org/caf\xC3\xA9");
    link.set_explicit_id("x");
    v2::Hyperlink decomposed = link;
    // The URI is spelled with a combining accent here, so both paths have to normalize text before
    // hashing it.
    decomposed.set_uri("https://example.org/cafe\xCC\x81");
    EXPECT_TRUE(messagesEqual(link, decomposed));
    EXPECT_EQ(messageHash(link), messageHash(decomposed));
    EXPECT_EQ(messageHash(decomposed), generic(decomposed));

    v2::Palette palette;
    for (int i = 0; i < 256; ++i) {
        // Gives a grey ramp from 0x000000 to 0xFFFFFF, so all 256 entries differ.
        palette.add_indexed_rgb(static_cast<std::uint32_t>(i * 0x010101));
    }
    palette.set_selection_bg_rgb(0xABCDEF);
    EXPECT_EQ(messageHash(palette), generic(palette));
    v2::Palette changed = palette;
    changed.set_cursor_fg_rgb(1);
    EXPECT_FALSE(messagesEqual(palette, changed));
    EXPECT_TRUE(messagesEqual(palette, v2::Palette(palette)));
}

TEST(MessageEquality, RangesAndOutcomesCompareByValue) {
    // The extra parentheses keep the preprocessor from splitting the macro arguments at the commas
    // inside the braces.
    EXPECT_EQ((NerimCapabilityRange{"a", 1, 2}), (NerimCapabilityRange{"a", 1, 2}));
    EXPECT_NE((NerimCapabilityRange{"a", 1, 2}), (NerimCapabilityRange{"a", 1, 3}));
    // The same capabilities listed in another order still give an equal outcome.
    EXPECT_EQ((NerimNegotiatedProtocol{2, {{"a", 1}, {"b", 2}}}),
              (NerimNegotiatedProtocol{2, {{"b", 2}, {"a", 1}}}));
}

} // namespace
} // namespace nerim
