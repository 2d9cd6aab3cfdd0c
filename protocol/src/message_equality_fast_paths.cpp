// Hand-written equality and hashing of the messages that key hot hashed tables. Each follows the
// reflective walk of message_equality.cpp field by field, so both give the same answers.
#include <google/protobuf/unknown_field_set.h>

#include <protocol/message_codec.h>
#include <protocol/message_equality.h>

#include "message_hasher.h"

namespace nerim {

namespace {

using detail::MessageHasher;
namespace v2 = terminal::v2;

// The type's reflection is looked up once: finding it costs more than the whole comparison.
template <class Message>
const google::protobuf::UnknownFieldSet& unknownOf(const Message& message) {
    // Each message type instantiates the template separately and so gets its own cached pointer.
    // Initialization of a local static is thread-safe.
    static const google::protobuf::Reflection* const reflection = Message::GetReflection();
    return reflection->GetUnknownFields(message);
}

// Repeats the rule of the reflective version: serialize only when both sides carry unknown fields,
// and compare those bytes in stored order.
template <class Message>
bool unknownEqual(const Message& a, const Message& b) {
    const auto& ua = unknownOf(a);
    const auto& ub = unknownOf(b);
    if (ua.empty() || ub.empty()) {
        return ua.empty() && ub.empty();
    }
    return NerimMessageCodec::unknownFieldBytes(a) == NerimMessageCodec::unknownFieldBytes(b);
}

// Must be the last step of each hash, because the reflective walk mixes unknown fields in after
// the declared ones.
template <class Message>
void hashUnknown(const Message& message, MessageHasher& hasher) {
    if (!unknownOf(message).empty()) {
        hasher.unknownFields(NerimMessageCodec::unknownFieldBytes(message));
    }
}

// Skips zero because a field without presence counts as unwritten at its default, and the
// reflective walk leaves it out too. With number 2 and value 7 it mixes in the number and then 7;
// with value 0 it leaves the hasher untouched.
void hashInteger(MessageHasher& hasher, std::uint32_t number, std::uint64_t value) {
    if (value != 0) {
        hasher.number(number);
        hasher.integer(value);
    }
}

void hashEnum(MessageHasher& hasher, std::uint32_t number, int value) {
    if (value != 0) {
        hasher.number(number);
        // Widens through the signed type as the reflective walk does, so an enum number of -1
        // gives the same 64-bit value on both paths.
        hasher.integer(static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
    }
}

// The value is normalized inside the hasher, so canonically equal spellings hash alike, as
// textsCanonicallyEqual requires.
void hashText(MessageHasher& hasher, std::uint32_t number, const std::string& value) {
    if (!value.empty()) {
        hasher.number(number);
        hasher.text(value);
    }
}

bool colorsEqual(const v2::Color& a, const v2::Color& b) {
    // The chosen member is part of the value: palette index 0 and RGB 0 hold the same number but
    // are different colors.
    if (a.value_case() != b.value_case()) {
        return false;
    }
    switch (a.value_case()) {
    case v2::Color::kDefaultColor:
        if (a.default_color() != b.default_color()) {
            return false;
        }
        break;
    case v2::Color::kPaletteIndex:
        if (a.palette_index() != b.palette_index()) {
            return false;
        }
        break;
    case v2::Color::kRgb:
        if (a.rgb() != b.rgb()) {
            return false;
        }
        break;
    case v2::Color::VALUE_NOT_SET:
        break;
    }
    return unknownEqual(a, b);
}

// Members of a oneof have presence, so zero is hashed here instead of being skipped as in
// hashInteger. Palette index 0 mixes in the number 2 and then 0, whereas a color with no member
// set adds neither.
std::size_t colorHash(const v2::Color& color) {
    MessageHasher hasher;
    switch (color.value_case()) {
    case v2::Color::kDefaultColor:
        hasher.number(1);
        hasher.integer(color.default_color() ? 1 : 0);
        break;
    case v2::Color::kPaletteIndex:
        hasher.number(2);
        hasher.integer(color.palette_index());
        break;
    case v2::Color::kRgb:
        hasher.number(3);
        hasher.integer(color.rgb());
        break;
    case v2::Color::VALUE_NOT_SET:
        break;
    }
    hashUnknown(color, hasher);
    return hasher.result();
}

// Two absent colors are equal, and an absent color differs from a present one even if no member of
// the latter is set.
bool presentColorsEqual(bool hasA, const v2::Color& a, bool hasB, const v2::Color& b) {
    return hasA == hasB && (!hasA || colorsEqual(a, b));
}

// Mixes in the color's finished hash, as the reflective walk does for a nested message. Feeding
// the color's fields straight into the outer hasher would give a different result.
void hashPresentColor(MessageHasher& hasher, std::uint32_t number, bool present,
                      const v2::Color& color) {
    if (present) {
        hasher.number(number);
        hasher.integer(colorHash(color));
    }
}

} // namespace

// Chosen by overload resolution when the static type is Anchor. A call through a Message reference
// takes the reflective version instead, so the two must agree for tables that see both.
bool messagesEqual(const v2::Anchor& a, const v2::Anchor& b) {
    return a.logical_line_id() == b.logical_line_id() && a.cell_offset() == b.cell_offset() &&
           unknownEqual(a, b);
}

std::size_t messageHash(const v2::Anchor& anchor) {
    MessageHasher hasher;
    hashInteger(hasher, 1, anchor.logical_line_id());
    hashInteger(hasher, 2, anchor.cell_offset());
    hashUnknown(anchor, hasher);
    return hasher.result();
}

// The cheap id comparison comes first, so styles with different ids are told apart without a look
// at their colors. A field added to the message has to be added here and to the hash below.
bool messagesEqual(const v2::Style& a, const v2::Style& b) {
    return a.id() == b.id() &&
           presentColorsEqual(a.has_foreground(), a.foreground(), b.has_foreground(),
                              b.foreground()) &&
           presentColorsEqual(a.has_background(), a.background(), b.has_background(),
                              b.background()) &&
           presentColorsEqual(a.has_underline_color(), a.underline_color(), b.has_underline_color(),
                              b.underline_color()) &&
           a.intensity() == b.intensity() && a.underline() == b.underline() &&
           a.blink() == b.blink() && a.italic() == b.italic() && a.reverse() == b.reverse() &&
           a.strikethrough() == b.strikethrough() && a.invisible() == b.invisible() &&
           a.overline() == b.overline() && a.semantic_type() == b.semantic_type() &&
           a.vertical_align() == b.vertical_align() && unknownEqual(a, b);
}

// The calls must stay in field-number order, and each number must match the schema, because both
// feed the hash. Italic to overline are passed as integers: true mixes in 1 and false is skipped.
std::size_t messageHash(const v2::Style& style) {
    MessageHasher hasher;
    hashInteger(hasher, 1, style.id());
    hashPresentColor(hasher, 2, style.has_foreground(), style.foreground());
    hashPresentColor(hasher, 3, style.has_background(), style.background());
    hashPresentColor(hasher, 4, style.has_underline_color(), style.underline_color());
    hashEnum(hasher, 5, style.intensity());
    hashEnum(hasher, 6, style.underline());
    hashEnum(hasher, 7, style.blink());
    hashInteger(hasher, 8, style.italic());
    hashInteger(hasher, 9, style.reverse());
    hashInteger(hasher, 10, style.strikethrough());
    hashInteger(hasher, 11, style.invisible());
    hashInteger(hasher, 12, style.overline());
    hashInteger(hasher, 13, style.semantic_type());
    hashInteger(hasher, 14, style.vertical_align());
    hashUnknown(style, hasher);
    return hasher.result();
}

bool messagesEqual(const v2::Hyperlink& a, const v2::Hyperlink& b) {
    // Both texts use canonical comparison, matching hashText below; a plain byte comparison would
    // make this path disagree with the reflective one.
    return a.id() == b.id() && textsCanonicallyEqual(a.uri(), b.uri()) &&
           textsCanonicallyEqual(a.explicit_id(), b.explicit_id()) && unknownEqual(a, b);
}

std::size_t messageHash(const v2::Hyperlink& hyperlink) {
    MessageHasher hasher;
    hashInteger(hasher, 1, hyperlink.id());
    hashText(hasher, 2, hyperlink.uri());
    hashText(hasher, 3, hyperlink.explicit_id());
    hashUnknown(hyperlink, hasher);
    return hasher.result();
}

bool messagesEqual(const v2::Palette& a, const v2::Palette& b) {
    // The sizes must match before the element loop, which reads both palettes at the same index.
    // This also makes the shared-buffer shortcut valid, since an equal start then means equal
    // contents.
    if (a.indexed_rgb_size() != b.indexed_rgb_size()) {
        return false;
    }
    // One shared element buffer is equal without a look at its elements.
    if (a.indexed_rgb().data() != b.indexed_rgb().data()) {
        for (int i = 0; i < a.indexed_rgb_size(); ++i) {
            if (a.indexed_rgb(i) != b.indexed_rgb(i)) {
                return false;
            }
        }
    }
    return a.foreground_rgb() == b.foreground_rgb() && a.background_rgb() == b.background_rgb() &&
           a.cursor_fg_rgb() == b.cursor_fg_rgb() && a.cursor_bg_rgb() == b.cursor_bg_rgb() &&
           a.selection_fg_rgb() == b.selection_fg_rgb() &&
           a.selection_bg_rgb() == b.selection_bg_rgb() && unknownEqual(a, b);
}

std::size_t messageHash(const v2::Palette& palette) {
    MessageHasher hasher;
    // Repeated elements are hashed even when they are zero, because their position carries
    // meaning: the entries 0, 5 must differ from 5 alone. That is why hashInteger, which drops
    // zeros, is not used here.
    for (std::uint32_t rgb : palette.indexed_rgb()) {
        hasher.number(1);
        hasher.integer(rgb);
    }
    // These are single fields without presence tests, so a color of 0 adds nothing to the hash,
    // just like an unset one; the comparison above treats the two as equal as well.
    hashInteger(hasher, 2, palette.foreground_rgb());
    hashInteger(hasher, 3, palette.background_rgb());
    hashInteger(hasher, 4, palette.cursor_fg_rgb());
    hashInteger(hasher, 5, palette.cursor_bg_rgb());
    hashInteger(hasher, 6, palette.selection_fg_rgb());
    hashInteger(hasher, 7, palette.selection_bg_rgb());
    hashUnknown(palette, hasher);
    return hasher.result();
}

} // namespace nerim
