#include <climits>
#include <cstdio>
#include <unordered_map>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/unknown_field_set.h>
#include <nerim/terminal/v2/state.pb.h>

#include <protocol/message_codec.h>
#include <protocol/message_encoding_error.h>
#include <protocol/utf8_validation.h>

#include "terminal_state_reader.h"

namespace nerim::NerimMessageCodec {

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// Protobuf logs what it finds wrong in the bytes it parses. Those bytes come from the peer, so
// nothing of them may reach a log: only the runtime's own fatal errors are printed.
// The runtime checks every string field while it serializes and reports a bad one only in its
// log. Encoding counts those reports on its own thread instead of walking the message again.
thread_local std::uint64_t invalidStringsSerialized = 0;

void quietLogHandler(google::protobuf::LogLevel level, const char* filename, int line,
                     const std::string& message) {
    if (message.find("invalid UTF-8 data when serializing") != std::string::npos) {
        ++invalidStringsSerialized;
    }
    if (level == google::protobuf::LOGLEVEL_FATAL) {
        std::fprintf(stderr, "[libprotobuf FATAL %s:%d] %s\n", filename, line, message.c_str());
    }
}

void installQuietLogHandler() {
    static const bool installed = [] {
        google::protobuf::SetLogHandler(&quietLogHandler);
        return true;
    }();
    (void)installed;
}

// Whether a message of this type can hold a string anywhere below it; the walk skips the
// subtrees that cannot.
class StringReach {
public:
    bool reaches(const Descriptor* descriptor) {
        auto found = known_.find(descriptor);
        if (found != known_.end()) {
            return found->second;
        }
        known_[descriptor] = false; // a cycle adds nothing new
        bool result = false;
        for (int i = 0; i < descriptor->field_count() && !result; ++i) {
            const FieldDescriptor* field = descriptor->field(i);
            if (field->type() == FieldDescriptor::TYPE_STRING) {
                result = true;
            } else if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
                result = reaches(field->message_type());
            }
        }
        known_[descriptor] = result;
        return result;
    }

private:
    std::unordered_map<const Descriptor*, bool> known_;
};

void checkStrings(const Message& message, StringReach& reach) {
    const Reflection* reflection = message.GetReflection();
    std::vector<const FieldDescriptor*> fields;
    reflection->ListFields(message, &fields);
    std::string scratch;
    for (const FieldDescriptor* field : fields) {
        if (field->type() == FieldDescriptor::TYPE_STRING) {
            if (field->is_repeated()) {
                const int count = reflection->FieldSize(message, field);
                for (int i = 0; i < count; ++i) {
                    const std::string& value =
                        reflection->GetRepeatedStringReference(message, field, i, &scratch);
                    if (!detail::isValidUTF8(value)) {
                        throw NerimMessageEncodingError::invalidUTF8(field->full_name());
                    }
                }
            } else if (!detail::isValidUTF8(
                           reflection->GetStringReference(message, field, &scratch))) {
                throw NerimMessageEncodingError::invalidUTF8(field->full_name());
            }
        } else if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE &&
                   reach.reaches(field->message_type())) {
            if (field->is_repeated()) {
                const int count = reflection->FieldSize(message, field);
                for (int i = 0; i < count; ++i) {
                    checkStrings(reflection->GetRepeatedMessage(message, field, i), reach);
                }
            } else {
                checkStrings(reflection->GetMessage(message, field), reach);
            }
        }
    }
}

} // namespace

bool decodeInto(Message& message, std::string_view bytes) {
    installQuietLogHandler();
    message.Clear();
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        return false;
    }
    // A semantic state is mostly rows of cells, which have a reader of their own.
    if (auto* state = dynamic_cast<terminal::v2::State*>(&message)) {
        if (!detail::readTerminalState(*state, bytes, maximumNesting)) {
            message.Clear();
            return false;
        }
        return true;
    }
    google::protobuf::io::CodedInputStream input(
        reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
    input.SetRecursionLimit(maximumNesting);
    if (!message.MergePartialFromCodedStream(&input) || !input.ConsumedEntireMessage()) {
        message.Clear();
        return false;
    }
    return true;
}

void encodeAppending(const Message& message, std::string& out) {
    installQuietLogHandler();
    const std::uint64_t reportsBefore = invalidStringsSerialized;
    const std::size_t sizeBefore = out.size();
    message.AppendPartialToString(&out);
    if (invalidStringsSerialized == reportsBefore) {
        return;
    }
    // Rare: the reflective walk names the first bad field, and nothing of the message stays.
    out.resize(sizeBefore);
    StringReach reach;
    checkStrings(message, reach);
    message.AppendPartialToString(&out);
}

std::string encode(const Message& message) {
    std::string out;
    encodeAppending(message, out);
    return out;
}

std::string unknownFieldBytes(const Message& message) {
    std::string out;
    const auto& unknown = message.GetReflection()->GetUnknownFields(message);
    if (!unknown.empty()) {
        unknown.SerializeToString(&out);
    }
    return out;
}

bool setUnknownFieldBytes(Message& message, std::string_view bytes) {
    installQuietLogHandler();
    auto* unknown = message.GetReflection()->MutableUnknownFields(&message);
    unknown->Clear();
    if (bytes.empty()) {
        return true;
    }
    if (bytes.size() > static_cast<std::size_t>(INT_MAX) ||
        !unknown->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
        unknown->Clear();
        return false;
    }
    return true;
}

} // namespace nerim::NerimMessageCodec
