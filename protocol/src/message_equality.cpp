/*
 * Compares and hashes protobuf messages of arbitrary type through reflection. Both walks visit the
 * declared fields in descriptor order, descend into nested messages and finish with the unknown
 * fields. Text counts as equal when its NFC forms match, and the hasher normalizes text the same
 * way, so equal messages get equal hashes. A change to what counts as equal therefore has to be
 * made in both walks.
 */
#include <cassert>
#include <cstring>
#include <string>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/unknown_field_set.h>

#include <protocol/message_codec.h>
#include <protocol/message_equality.h>

#include "message_hasher.h"
#include "text_normalization.h"

namespace nerim {

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

bool unknownFieldsEqual(const Message& a, const Message& b) {
    const auto& ua = a.GetReflection()->GetUnknownFields(a);
    const auto& ub = b.GetReflection()->GetUnknownFields(b);
    // Settles the common case of no unknown fields without serializing anything. When both sides
    // have some, their serialized bytes are compared, so the order in which they were received
    // matters.
    if (ua.empty() || ub.empty()) {
        return ua.empty() && ub.empty();
    }
    return NerimMessageCodec::unknownFieldBytes(a) == NerimMessageCodec::unknownFieldBytes(b);
}

// One value of a field: the singular value when `index` is negative, else element `index`.
struct FieldValue {
    // Refers to the message without owning it, so a FieldValue must not outlive the message it was
    // made from.
    const Message& message;
    const FieldDescriptor* field;
    int index;

    const Reflection* reflection() const { return message.GetReflection(); }
    bool repeated() const { return index >= 0; }

    // Integers, truth values and enum numbers, widened; signed kinds keep their sign.
    std::uint64_t integer() const {
        const Reflection* r = reflection();
        switch (field->cpp_type()) {
        case FieldDescriptor::CPPTYPE_INT32:
            // Going through the signed 64-bit type extends the sign: an int32 of -1 becomes
            // 0xFFFFFFFFFFFFFFFF, the same as an int64 of -1.
            return static_cast<std::uint64_t>(
                static_cast<std::int64_t>(repeated() ? r->GetRepeatedInt32(message, field, index)
                                                     : r->GetInt32(message, field)));
        case FieldDescriptor::CPPTYPE_INT64:
            return static_cast<std::uint64_t>(repeated()
                                                  ? r->GetRepeatedInt64(message, field, index)
                                                  : r->GetInt64(message, field));
        case FieldDescriptor::CPPTYPE_UINT32:
            return repeated() ? r->GetRepeatedUInt32(message, field, index)
                              : r->GetUInt32(message, field);
        case FieldDescriptor::CPPTYPE_UINT64:
            return repeated() ? r->GetRepeatedUInt64(message, field, index)
                              : r->GetUInt64(message, field);
        case FieldDescriptor::CPPTYPE_BOOL:
            return (repeated() ? r->GetRepeatedBool(message, field, index)
                               : r->GetBool(message, field))
                       ? 1
                       : 0;
        case FieldDescriptor::CPPTYPE_ENUM:
            return static_cast<std::uint64_t>(static_cast<std::int64_t>(
                repeated() ? r->GetRepeatedEnumValue(message, field, index)
                           : r->GetEnumValue(message, field)));
        default:
            // The packages have no floating-point fields.
            return 0;
        }
    }

    // The result may refer to the field's own storage or to `scratch`, so the caller keeps
    // `scratch` alive and unchanged while using it.
    const std::string& bytes(std::string& scratch) const {
        return repeated()
                   ? reflection()->GetRepeatedStringReference(message, field, index, &scratch)
                   : reflection()->GetStringReference(message, field, &scratch);
    }

    const Message& nested() const {
        return repeated() ? reflection()->GetRepeatedMessage(message, field, index)
                          : reflection()->GetMessage(message, field);
    }
};

bool valuesEqual(const FieldValue& a, const FieldValue& b) {
    switch (a.field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_STRING: {
        // Each side needs its own scratch string, since a shared one could be overwritten by the
        // second read.
        std::string sa;
        std::string sb;
        const std::string& va = a.bytes(sa);
        const std::string& vb = b.bytes(sb);
        // Bytes fields are compared exactly; only string fields get canonical text comparison.
        return a.field->type() == FieldDescriptor::TYPE_BYTES ? va == vb
                                                              : textsCanonicallyEqual(va, vb);
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
        return messagesEqual(a.nested(), b.nested());
    default:
        return a.integer() == b.integer();
    }
}

void hashValue(const FieldValue& value, detail::MessageHasher& hasher) {
    switch (value.field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_STRING: {
        std::string scratch;
        const std::string& data = value.bytes(scratch);
        if (value.field->type() == FieldDescriptor::TYPE_BYTES) {
            hasher.bytes(data);
        } else {
            hasher.text(data);
        }
        break;
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
        // A nested message enters as one finished hash, not as a continuation of the outer walk.
        // The fast paths do the same with colors, which keeps both results alike.
        hasher.integer(messageHash(value.nested()));
        break;
    default:
        hasher.integer(value.integer());
        break;
    }
}

void hashMessage(const Message& message, detail::MessageHasher& hasher) {
    const auto* descriptor = message.GetDescriptor();
    const Reflection* r = message.GetReflection();
    // Fields are declared in number order, so this is the order of the encoding.
    for (int i = 0; i < descriptor->field_count(); ++i) {
        const FieldDescriptor* field = descriptor->field(i);
        if (field->is_repeated()) {
            const int count = r->FieldSize(message, field);
            for (int k = 0; k < count; ++k) {
                // The number is mixed in again for each element, so an empty repeated field adds
                // nothing to the hash and element order matters.
                hasher.number(static_cast<std::uint32_t>(field->number()));
                hashValue({message, field, k}, hasher);
            }
        } else if (r->HasField(message, field)) {
            // Presence where the field has it, otherwise "not at its default": what is written.
            hasher.number(static_cast<std::uint32_t>(field->number()));
            hashValue({message, field, -1}, hasher);
        }
    }
    // The condition mirrors unknownFieldsEqual: unknown fields take part in equality, so they take
    // part in the hash too.
    if (!r->GetUnknownFields(message).empty()) {
        hasher.unknownFields(NerimMessageCodec::unknownFieldBytes(message));
    }
}

} // namespace

namespace detail {

void MessageHasher::bytes(std::string_view data) {
    // Mixing the length first separates inputs that the zero padding of the tail would otherwise
    // make alike, such as "a" and "a" followed by a zero byte.
    mix(data.size());
    std::size_t i = 0;
    // Takes eight bytes at a time. With 11 bytes, one word covers bytes 0 to 7 and the tail holds
    // bytes 8 to 10, with its other five bytes zero.
    for (; i + 8 <= data.size(); i += 8) {
        std::uint64_t word;
        // Copying avoids an unaligned read. The word takes the machine's byte order, so hashes can
        // differ between platforms and are unsuited to storage or exchange.
        std::memcpy(&word, data.data() + i, 8);
        mix(word);
    }
    if (i < data.size()) {
        std::uint64_t tail = 0;
        std::memcpy(&tail, data.data() + i, data.size() - i);
        mix(tail);
    }
}

void MessageHasher::text(std::string_view data) {
    // Text already in NFC is hashed in place, which spares building a normalized copy.
    if (isNFC(data)) {
        bytes(data);
    } else {
        bytes(nfc(data));
    }
}

} // namespace detail

// Treats "é" written as one code point and as "e" with a combining accent as the same text.
// Identical bytes return at once, without a look at normalization.
bool textsCanonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) {
        return true;
    }
    // Normalization never turns a nonempty text into an empty one, so an empty side can only equal
    // another empty side.
    if (a.empty() || b.empty()) {
        return false;
    }
    const bool aNormal = detail::isNFC(a);
    const bool bNormal = detail::isNFC(b);
    if (aNormal && bNormal) {
        return false; // two different texts in NFC
    }
    return (aNormal ? std::string(a) : detail::nfc(a)) ==
           (bNormal ? std::string(b) : detail::nfc(b));
}

bool messagesEqual(const Message& a, const Message& b) {
    if (&a == &b) {
        return true;
    }
    const auto* descriptor = a.GetDescriptor();
    assert(descriptor == b.GetDescriptor() && "messages of different types");
    // The assertion disappears in release builds; this test then makes messages of different types
    // unequal and keeps the field descriptors below valid for both.
    if (descriptor != b.GetDescriptor()) {
        return false;
    }
    const Reflection* ra = a.GetReflection();
    const Reflection* rb = b.GetReflection();
    for (int i = 0; i < descriptor->field_count(); ++i) {
        const FieldDescriptor* field = descriptor->field(i);
        if (field->is_repeated()) {
            const int count = ra->FieldSize(a, field);
            // Equal counts are required before the loop, because it uses each index of `a` on `b`
            // as well.
            if (count != rb->FieldSize(b, field)) {
                return false;
            }
            for (int k = 0; k < count; ++k) {
                if (!valuesEqual({a, field, k}, {b, field, k})) {
                    return false;
                }
            }
        } else if (field->has_presence()) {
            // Message fields, proto3 optional fields and oneof members: a oneof compares as one
            // unit because only its current member is present.
            const bool present = ra->HasField(a, field);
            // An absent field differs from one present with its default value. Fields without
            // presence cannot tell these apart, so they go straight to comparing values below.
            if (present != rb->HasField(b, field)) {
                return false;
            }
            if (present && !valuesEqual({a, field, -1}, {b, field, -1})) {
                return false;
            }
        } else if (!valuesEqual({a, field, -1}, {b, field, -1})) {
            return false;
        }
    }
    return unknownFieldsEqual(a, b);
}

// Consistent with messagesEqual, but different messages may share a hash, so a match still needs
// the comparison.
std::size_t messageHash(const Message& message) {
    detail::MessageHasher hasher;
    hashMessage(message, hasher);
    return hasher.result();
}

} // namespace nerim
