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
    if (ua.empty() || ub.empty()) {
        return ua.empty() && ub.empty();
    }
    return NerimMessageCodec::unknownFieldBytes(a) == NerimMessageCodec::unknownFieldBytes(b);
}

bool singularValuesEqual(const Message& a, const Message& b, const FieldDescriptor* field) {
    const Reflection* ra = a.GetReflection();
    const Reflection* rb = b.GetReflection();
    switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
        return ra->GetInt32(a, field) == rb->GetInt32(b, field);
    case FieldDescriptor::CPPTYPE_INT64:
        return ra->GetInt64(a, field) == rb->GetInt64(b, field);
    case FieldDescriptor::CPPTYPE_UINT32:
        return ra->GetUInt32(a, field) == rb->GetUInt32(b, field);
    case FieldDescriptor::CPPTYPE_UINT64:
        return ra->GetUInt64(a, field) == rb->GetUInt64(b, field);
    case FieldDescriptor::CPPTYPE_BOOL:
        return ra->GetBool(a, field) == rb->GetBool(b, field);
    case FieldDescriptor::CPPTYPE_ENUM:
        return ra->GetEnumValue(a, field) == rb->GetEnumValue(b, field);
    case FieldDescriptor::CPPTYPE_STRING: {
        std::string sa;
        std::string sb;
        const std::string& va = ra->GetStringReference(a, field, &sa);
        const std::string& vb = rb->GetStringReference(b, field, &sb);
        return field->type() == FieldDescriptor::TYPE_BYTES ? va == vb
                                                            : textsCanonicallyEqual(va, vb);
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
        return messagesEqual(ra->GetMessage(a, field), rb->GetMessage(b, field));
    default:
        // The packages have no floating-point fields.
        return false;
    }
}

bool repeatedValuesEqual(const Message& a, const Message& b, const FieldDescriptor* field,
                         int index) {
    const Reflection* ra = a.GetReflection();
    const Reflection* rb = b.GetReflection();
    switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
        return ra->GetRepeatedInt32(a, field, index) == rb->GetRepeatedInt32(b, field, index);
    case FieldDescriptor::CPPTYPE_INT64:
        return ra->GetRepeatedInt64(a, field, index) == rb->GetRepeatedInt64(b, field, index);
    case FieldDescriptor::CPPTYPE_UINT32:
        return ra->GetRepeatedUInt32(a, field, index) == rb->GetRepeatedUInt32(b, field, index);
    case FieldDescriptor::CPPTYPE_UINT64:
        return ra->GetRepeatedUInt64(a, field, index) == rb->GetRepeatedUInt64(b, field, index);
    case FieldDescriptor::CPPTYPE_BOOL:
        return ra->GetRepeatedBool(a, field, index) == rb->GetRepeatedBool(b, field, index);
    case FieldDescriptor::CPPTYPE_ENUM:
        return ra->GetRepeatedEnumValue(a, field, index) ==
               rb->GetRepeatedEnumValue(b, field, index);
    case FieldDescriptor::CPPTYPE_STRING: {
        std::string sa;
        std::string sb;
        const std::string& va = ra->GetRepeatedStringReference(a, field, index, &sa);
        const std::string& vb = rb->GetRepeatedStringReference(b, field, index, &sb);
        return field->type() == FieldDescriptor::TYPE_BYTES ? va == vb
                                                            : textsCanonicallyEqual(va, vb);
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
        return messagesEqual(ra->GetRepeatedMessage(a, field, index),
                             rb->GetRepeatedMessage(b, field, index));
    default:
        return false;
    }
}

void hashMessage(const Message& message, detail::MessageHasher& hasher);

void hashSingular(const Message& message, const FieldDescriptor* field,
                  detail::MessageHasher& hasher) {
    const Reflection* r = message.GetReflection();
    switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
        hasher.integer(
            static_cast<std::uint64_t>(static_cast<std::int64_t>(r->GetInt32(message, field))));
        break;
    case FieldDescriptor::CPPTYPE_INT64:
        hasher.integer(static_cast<std::uint64_t>(r->GetInt64(message, field)));
        break;
    case FieldDescriptor::CPPTYPE_UINT32:
        hasher.integer(r->GetUInt32(message, field));
        break;
    case FieldDescriptor::CPPTYPE_UINT64:
        hasher.integer(r->GetUInt64(message, field));
        break;
    case FieldDescriptor::CPPTYPE_BOOL:
        hasher.integer(r->GetBool(message, field) ? 1 : 0);
        break;
    case FieldDescriptor::CPPTYPE_ENUM:
        hasher.integer(
            static_cast<std::uint64_t>(static_cast<std::int64_t>(r->GetEnumValue(message, field))));
        break;
    case FieldDescriptor::CPPTYPE_STRING: {
        std::string scratch;
        const std::string& value = r->GetStringReference(message, field, &scratch);
        if (field->type() == FieldDescriptor::TYPE_BYTES) {
            hasher.bytes(value);
        } else {
            hasher.text(value);
        }
        break;
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
        hasher.integer(messageHash(r->GetMessage(message, field)));
        break;
    default:
        break;
    }
}

void hashRepeated(const Message& message, const FieldDescriptor* field, int index,
                  detail::MessageHasher& hasher) {
    const Reflection* r = message.GetReflection();
    switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
        hasher.integer(static_cast<std::uint64_t>(
            static_cast<std::int64_t>(r->GetRepeatedInt32(message, field, index))));
        break;
    case FieldDescriptor::CPPTYPE_INT64:
        hasher.integer(static_cast<std::uint64_t>(r->GetRepeatedInt64(message, field, index)));
        break;
    case FieldDescriptor::CPPTYPE_UINT32:
        hasher.integer(r->GetRepeatedUInt32(message, field, index));
        break;
    case FieldDescriptor::CPPTYPE_UINT64:
        hasher.integer(r->GetRepeatedUInt64(message, field, index));
        break;
    case FieldDescriptor::CPPTYPE_BOOL:
        hasher.integer(r->GetRepeatedBool(message, field, index) ? 1 : 0);
        break;
    case FieldDescriptor::CPPTYPE_ENUM:
        hasher.integer(static_cast<std::uint64_t>(
            static_cast<std::int64_t>(r->GetRepeatedEnumValue(message, field, index))));
        break;
    case FieldDescriptor::CPPTYPE_STRING: {
        std::string scratch;
        const std::string& value = r->GetRepeatedStringReference(message, field, index, &scratch);
        if (field->type() == FieldDescriptor::TYPE_BYTES) {
            hasher.bytes(value);
        } else {
            hasher.text(value);
        }
        break;
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
        hasher.integer(messageHash(r->GetRepeatedMessage(message, field, index)));
        break;
    default:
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
                hasher.number(static_cast<std::uint32_t>(field->number()));
                hashRepeated(message, field, k, hasher);
            }
        } else if (r->HasField(message, field)) {
            // Presence where the field has it, otherwise "not at its default": what is written.
            hasher.number(static_cast<std::uint32_t>(field->number()));
            hashSingular(message, field, hasher);
        }
    }
    if (!r->GetUnknownFields(message).empty()) {
        hasher.unknownFields(NerimMessageCodec::unknownFieldBytes(message));
    }
}

} // namespace

namespace detail {

void MessageHasher::bytes(std::string_view data) {
    mix(data.size());
    std::size_t i = 0;
    for (; i + 8 <= data.size(); i += 8) {
        std::uint64_t word;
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
    if (isNFC(data)) {
        bytes(data);
    } else {
        bytes(nfc(data));
    }
}

} // namespace detail

bool textsCanonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) {
        return true;
    }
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
    if (descriptor != b.GetDescriptor()) {
        return false;
    }
    const Reflection* ra = a.GetReflection();
    const Reflection* rb = b.GetReflection();
    for (int i = 0; i < descriptor->field_count(); ++i) {
        const FieldDescriptor* field = descriptor->field(i);
        if (field->is_repeated()) {
            const int count = ra->FieldSize(a, field);
            if (count != rb->FieldSize(b, field)) {
                return false;
            }
            for (int k = 0; k < count; ++k) {
                if (!repeatedValuesEqual(a, b, field, k)) {
                    return false;
                }
            }
        } else if (field->has_presence()) {
            // Message fields, proto3 optional fields and oneof members: a oneof compares as one
            // unit because only its current member is present.
            const bool present = ra->HasField(a, field);
            if (present != rb->HasField(b, field)) {
                return false;
            }
            if (present && !singularValuesEqual(a, b, field)) {
                return false;
            }
        } else if (!singularValuesEqual(a, b, field)) {
            return false;
        }
    }
    return unknownFieldsEqual(a, b);
}

std::size_t messageHash(const Message& message) {
    detail::MessageHasher hasher;
    hashMessage(message, hasher);
    return hasher.result();
}

} // namespace nerim
