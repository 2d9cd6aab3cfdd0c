// Every byte example of the message encoding rules, checked in both directions: the built
// message encodes to the bytes, and the bytes decode to a message equal to the built one (and
// encode again to the canonical form where merging or reordering changes them).
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nerim/v1/envelope.pb.h>

#include <protocol/file_operations.h>
#include <protocol/message_codec.h>
#include <protocol/message_encoding_error.h>
#include <protocol/message_equality.h>
#include <protocol/protocol_negotiation.h>
#include <protocol/session_commands.h>
#include <protocol/stream_hello.h>
#include <protocol/tcp_forwarding.h>
#include <support/case_names.h>

#include "wire_test_bytes.h"

namespace nerim {
namespace {

using google::protobuf::Message;
using test::bytes;
using test::hex;

using test::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it by ADL

// Holds a function that builds the message rather than the message itself. Test parameters must be
// copyable, which an owning pointer to a message is not, and every run gets a fresh object this
// way.
struct ByteExample {
    std::string name;
    std::function<std::unique_ptr<Message>()> build;
    std::string wire;
    // The encoding of the decoded message when it differs from `wire`.
    std::optional<std::string> reencoded;
};

// Turns a typed filling function into a builder that hides the message type, so examples of
// different messages fit into one list. The function is copied into the builder, which runs only
// when the test does.
template <class M, class Fill>
std::function<std::unique_ptr<Message>()> make(Fill fill) {
    return [fill] {
        auto message = std::make_unique<M>();
        fill(*message);
        return std::unique_ptr<Message>(std::move(message));
    };
}

template <class M>
std::function<std::unique_ptr<Message>()> makeDefault() {
    return make<M>([](M&) {});
}

// Returns void because a fatal assertion needs that. A failure leaves only this helper: the
// builder carries on and the test goes on with the message it has.
void setUnknown(Message& message, std::string_view raw) {
    ASSERT_TRUE(NerimMessageCodec::setUnknownFieldBytes(message, raw));
}

std::string text(std::string_view raw) {
    return std::string(raw);
}

// Writes the length as a single byte, which is correct only for payloads shorter than 128 bytes,
// where the varint form has one byte too. The 8 characters of db.local get the prefix 08.
std::string withLength(std::string_view payload) {
    std::string out(1, static_cast<char>(payload.size()));
    out.append(payload);
    return out;
}

// To read the bytes, split each tag into field number times 8 plus wire type: 5A is 90 = 11 * 8 +
// 2, field 11 with a length. Numbers above 15 need two bytes: F2 01 is 0x72 + 128 = 242 = 30 * 8 +
// 2, field 30. Plain fields at their default are left out, while fields that track presence are
// written even as zero or empty, such as 30 00. An exit code of -1 is extended to 64 bits and
// takes ten bytes.
std::vector<ByteExample> examples() {
    using namespace v1;
    // Own copies of the two IDs, captured by value below, because the builders run after this
    // function has returned. Each is 36 bytes long, which is the length 24 in the expected bytes.
    const std::string w = text(test::workspaceID);
    const std::string t = text(test::terminalID);
    return {
        {"EmptyEnvelope", makeDefault<WireMessage>(), ""},
        {"DefaultServerHello", make<WireMessage>([](auto& m) { m.mutable_server_hello(); }),
         bytes("0A 00")},
        {"DefaultForwardFrame", make<WireMessage>([](auto& m) { m.mutable_forward_frame(); }),
         bytes("5A 00")},
        {"ClientHelloSkipsEmptyFields", make<WireMessage>([](auto& m) {
             // Length 6 covers the fields 1, 3 and 4 (08 01, 18 01, 20 02). Field 2 is unset and
             // leaves no trace.
             auto* hello = m.mutable_client_hello();
             hello->set_protocol_version(1);
             hello->set_minimum_protocol_version(1);
             hello->set_maximum_protocol_version(2);
         }),
         bytes("42 06 08 01 18 01 20 02")},
        {"LaterMemberReplacesEarlier", make<WireMessage>([](auto& m) { m.mutable_auth_result(); }),
         bytes("0A 00 1A 00"), bytes("1A 00")},
        {"SameMemberMerges", make<WireMessage>([](auto& m) {
             // The two occurrences carry 2 and 3 payload bytes with different fields. Decoding
             // joins them into one message of length 5 instead of letting the second replace the
             // first.
             m.mutable_server_hello()->set_protocol_version(2);
             m.mutable_server_hello()->set_server_instance("x");
         }),
         bytes("0A 02 08 02 0A 03 1A 01 78"), bytes("0A 05 08 02 1A 01 78")},
        {"UnknownFieldMovesBehindDeclared", make<WireMessage>([](auto& m) {
             m.mutable_server_hello();
             // Field 12 (tag 62) comes first in the input but is kept apart from the declared
             // fields, and encoding appends it after them.
             setUnknown(m, bytes("62 00"));
         }),
         bytes("62 00 0A 00"), bytes("0A 00 62 00")},
        {"UnknownFieldAloneLeavesNoBody",
         make<WireMessage>([](auto& m) { setUnknown(m, bytes("62 00")); }), bytes("62 00")},
        {"UnrecognisedEnumNumberKept",
         make<StreamHello>([](auto& m) { m.set_channel_kind(static_cast<StreamChannelKind>(7)); }),
         bytes("10 07")},
        {"UnspecifiedEnumNotWritten",
         make<StreamHello>([](auto& m) { m.set_channel_kind(STREAM_CHANNEL_KIND_UNSPECIFIED); }),
         ""},
        {"WrongWireTypeKeptUnknown",
         make<ClientHello>([](auto& m) { setUnknown(m, bytes("0A 01 05")); }), bytes("0A 01 05")},
        {"AbsentNestedHelloNotWritten", make<WorkerStreamHello>([](auto& m) {
             (void)m.stream_hello(); // reading leaves it absent
         }),
         ""},
        {"PresentDefaultNestedHelloWritten",
         make<WorkerStreamHello>([](auto& m) { m.mutable_stream_hello(); }), bytes("32 00")},
        {"RequestWithIdAndList", make<Request>([](auto& m) {
             // The empty list request still writes 52 00, since choosing the member is what tells
             // the receiver which request this is.
             m.set_request_id("abc");
             m.mutable_list();
         }),
         bytes("0A 03 61 62 63 52 00")},
        {"ListWorkspacesTwoByteTag", make<Request>([](auto& m) { m.mutable_list_workspaces(); }),
         bytes("F2 01 00")},
        {"OpenTcpForwardTag", make<Request>([](auto& m) { m.mutable_open_tcp_forward(); }),
         bytes("A2 02 00")},
        {"EmptyRequest", makeDefault<Request>(), ""},
        {"SpawnTwiceMerges", make<Request>([](auto& m) {
             // One input message sets rows (20 18, 24) and the other cols (28 50, 80). The merged
             // message holds both, so its length is 4.
             m.mutable_spawn()->set_rows(24);
             m.mutable_spawn()->set_cols(80);
         }),
         bytes("5A 02 20 18 5A 02 28 50"), bytes("5A 04 20 18 28 50")},
        {"SpawnThenListKeepsList", make<Request>([](auto& m) { m.mutable_list(); }),
         bytes("5A 02 20 18 52 00"), bytes("52 00")},
        {"RequestKeepsUndeclaredField5", make<Request>([](auto& m) {
             // The undeclared field 5 has a lower number than the list member, yet it is written
             // behind it, because unknown fields follow the declared ones regardless of number.
             m.mutable_list();
             setUnknown(m, bytes("28 01"));
         }),
         bytes("28 01 52 00"), bytes("52 00 28 01")},
        {"NewShellSpawnWithWorkspace", make<SpawnRequest>([w](auto& m) {
             // The helper fills in 24 rows, 80 columns and a 14-character terminal name (32 0E).
             // The workspace ID follows as field 8 with 36 bytes (42 24).
             m = NerimSessionCommands::makeNewShellSpawn(w).spawn();
         }),
         bytes("20 18 28 50 32 0E") + "xterm-256color" + bytes("42 24") + w},
        {"NewShellSpawnWithoutSessionObjects", make<SpawnRequest>([w](auto& m) {
             Request request = NerimSessionCommands::makeNewShellSpawn(w);
             // Scoping the request to this negotiated protocol removes the workspace ID, so the
             // bytes equal those of the previous example without field 8.
             NerimSessionCommands::scopeToNegotiation(request, NerimNegotiatedProtocol{2, {}});
             m = request.spawn();
         }),
         bytes("20 18 28 50 32 0E") + "xterm-256color"},
        {"ArgvKeepsEmptyElement", make<SpawnRequest>([](auto& m) {
             m.add_argv("sh");
             // Elements of a repeated field are written even when empty. Skipping this one would
             // shorten the argument list from two entries to one.
             m.add_argv("");
         }),
         bytes("12 02 73 68 12 00")},
        {"EmptyEnvironmentVariableWritten",
         make<SpawnRequest>([](auto& m) { m.add_environment(); }), bytes("3A 00")},
        {"ReadOnlyAttach", make<AttachRequest>([t](auto& m) {
             m.set_terminal_id(t);
             // Only the flag that is set appears, as field 2 (10 01). The takeover example differs
             // in using field 3 (18 01).
             m.set_read_only(true);
         }),
         bytes("0A 24") + t + bytes("10 01")},
        {"TakeoverAttach", make<AttachRequest>([t](auto& m) {
             m.set_terminal_id(t);
             m.set_takeover(true);
         }),
         bytes("0A 24") + t + bytes("18 01")},
        {"ListTerminalsIsItsWorkspace",
         make<ListTerminalsRequest>([w](auto& m) { m.set_workspace_id(w); }), bytes("0A 24") + w},
        {"ListRequestKeepsUnknown",
         make<ListRequest>([](auto& m) { setUnknown(m, bytes("08 01")); }), bytes("08 01")},
        {"EmptyListWorkspacesRequest", makeDefault<ListWorkspacesRequest>(), ""},
        {"RenameKeepsSecondName", make<RenameTerminalRequest>([](auto& m) { m.set_name("b"); }),
         bytes("12 01 61 12 01 62"), bytes("12 01 62")},
        {"ResponseWithAck", make<Response>([](auto& m) {
             m.set_request_id("a");
             m.mutable_ack();
         }),
         bytes("0A 01 61 6A 00")},
        {"EmptyResponse", makeDefault<Response>(), ""},
        {"AttachmentListTwoByteTag", make<Response>([](auto& m) { m.mutable_attachment_list(); }),
         bytes("D2 01 00")},
        {"ErrorMembersMerge", make<Response>([](auto& m) {
             // Both parts carry a message text. The code from the first part survives, while the
             // later text y replaces x.
             m.mutable_error()->set_code("a");
             m.mutable_error()->set_message("y");
         }),
         bytes("72 06 0A 01 61 12 01 78 72 03 12 01 79"), bytes("72 06 0A 01 61 12 01 79")},
        {"ListThenAckIsAck", make<Response>([](auto& m) { m.mutable_ack(); }), bytes("52 00 6A 00"),
         bytes("6A 00")},
        {"ListThenErrorIsError", make<Response>([](auto& m) { m.mutable_error(); }),
         bytes("52 00 72 00"), bytes("72 00")},
        {"ResponseKeepsUndeclaredField5", make<Response>([](auto& m) {
             m.mutable_ack();
             setUnknown(m, bytes("28 01"));
         }),
         bytes("28 01 6A 00"), bytes("6A 00 28 01")},
        {"ExitCodePresentZero", make<TerminalInfo>([](auto& m) { m.set_exit_code(0); }),
         bytes("30 00")},
        {"CustomNamePresentEmpty", make<TerminalInfo>([](auto& m) { m.set_custom_name(""); }),
         bytes("52 00")},
        {"InteractivePresentFalse", make<TerminalInfo>([](auto& m) { m.set_interactive(false); }),
         bytes("58 00")},
        {"TerminalInfoAllAbsent", makeDefault<TerminalInfo>(), ""},
        {"NegativeExitCodeTenBytes", make<TerminalInfo>([](auto& m) { m.set_exit_code(-1); }),
         bytes("30 FF FF FF FF FF FF FF FF FF 01")},
        {"EmptyFileCapabilitiesRequest", makeDefault<FileCapabilitiesRequest>(), ""},
        {"DefaultFileCapabilitiesResponse", makeDefault<FileCapabilitiesResponse>(), ""},
        {"StatFollowsSymlinks",
         make<FileStatRequest>([](auto& m) { m = NerimFileOperations::makeStat("/tmp"); }),
         bytes("0a 04 2f 74 6d 70 10 01")},
        {"FirstListPage",
         make<FileListRequest>([](auto& m) { m = NerimFileOperations::makeListPage("/", ""); }),
         bytes("0a 01 2f 18 f4 03")},
        {"UnnamedFileKindKept",
         make<FileMetadata>([](auto& m) { m.set_kind(static_cast<FileKind>(7)); }), bytes("18 07")},
        {"ForwardEndMark", make<ForwardFrame>([](auto& m) { m.set_eof(true); }), bytes("10 01")},
        {"OpenForwardFieldsInOrder", make<OpenTcpForwardRequest>([w](auto& m) {
             // The port 8080 is 63 * 128 + 16, so its varint is 90 3F: the low 7 bits with the
             // continuation bit set, then 63.
             m = NerimTcpForwarding::makeOpenRequest(w, "db.local", 8080).open_tcp_forward();
         }),
         bytes("0A 24") + w + bytes("12") + withLength("db.local") + bytes("18 90 3F")},
        {"DetachFalseIsASetMember", make<TerminalCommand>([](auto& m) { m.set_detach(false); }),
         bytes("60 00")},
        {"EmptyInputIsASetMember", make<TerminalCommand>([](auto& m) { m.set_input(""); }),
         bytes("52 00")},
        {"ExitedZeroIsASetMember", make<TerminalEvent>([](auto& m) { m.set_exited(0); }),
         bytes("58 00")},
        {"ControlStreamHelloHasNoHandle", make<StreamHello>([](auto& m) {
             // The list request supplies only its ID, r, which ends up as field 5 (2A 01 72), and
             // the 5 passed to make becomes field 4. Field 3 is missing from the bytes because a
             // list request leaves it empty.
             Request list;
             list.set_request_id("r");
             list.mutable_list();
             m = NerimStreamHello::make(list, 5);
         }),
         bytes("08 01 10 01 20 05 2A 01 72")},
    };
}

class WireByteExample : public ::testing::TestWithParam<ByteExample> {};

// Starts from both ends of an example, the built message and the raw bytes, and requires them to
// meet in equal messages and the same encoding.
TEST_P(WireByteExample, EncodesAndDecodesByteExact) {
    const ByteExample& example = GetParam();
    const std::unique_ptr<Message> built = example.build();
    // Without a separate re-encoding, the input bytes are themselves the canonical form. Where
    // there is one, the built message must produce it too, since it never saw the input's order or
    // repetitions.
    const std::string expectedEncoding = example.reencoded.value_or(example.wire);
    EXPECT_EQ(hex(NerimMessageCodec::encode(*built)), hex(expectedEncoding));

    // Creates an empty message of the same concrete type as the built one, which is known here
    // only through its base class. The caller owns the result, so it goes straight into a smart
    // pointer.
    std::unique_ptr<Message> decoded(built->New());
    ASSERT_TRUE(NerimMessageCodec::decodeInto(*decoded, example.wire));
    EXPECT_TRUE(messagesEqual(*decoded, *built)) << decoded->DebugString();
    // Equal messages must have equal hashes, even when one was decoded from merged or reordered
    // fields.
    EXPECT_EQ(messageHash(*decoded), messageHash(*built));
    // Encodes the decoded message as well, which shows that unknown fields and unnamed enum
    // numbers survive the round trip.
    EXPECT_EQ(hex(NerimMessageCodec::encode(*decoded)), hex(expectedEncoding));
}

// The example names become test names, so each must be unique and contain only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Encoding, WireByteExample, ::testing::ValuesIn(examples()),
                         [](const auto& info) { return info.param.name; });

// Field 12 is not declared in the envelope. Decoding succeeds all the same, so callers must be
// ready for an envelope with no body, and the raw bytes stay available.
TEST(WireDecoding, UnknownBodyFieldLeavesEnvelopeWithoutBody) {
    auto envelope = NerimMessageCodec::decode<v1::WireMessage>(bytes("62 00"));
    ASSERT_TRUE(envelope);
    EXPECT_EQ(envelope->body_case(), v1::WireMessage::BODY_NOT_SET);
    EXPECT_EQ(hex(NerimMessageCodec::unknownFieldBytes(*envelope)), "62 00");
}

// An empty input is a valid encoding of a message with every field at its default, not a decoding
// error.
TEST(WireDecoding, ZeroBytesGiveEmptyEnvelopeAndEmptyUnknownStore) {
    auto envelope = NerimMessageCodec::decode<v1::WireMessage>("");
    ASSERT_TRUE(envelope);
    EXPECT_EQ(envelope->body_case(), v1::WireMessage::BODY_NOT_SET);
    EXPECT_TRUE(NerimMessageCodec::unknownFieldBytes(*envelope).empty());
}

TEST(WireDecoding, StringFieldMustBeUTF8WhileBytesFieldNeedNot) {
    // ServerHello.server_instance (string) and ServerHello.challenge (bytes), each "\xFF".
    EXPECT_FALSE(NerimMessageCodec::decode<v1::ServerHello>(bytes("1A 01 FF")));
    auto hello = NerimMessageCodec::decode<v1::ServerHello>(bytes("12 01 FF"));
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->challenge(), "\xFF");
}

TEST(WireEncoding, RefusesOutgoingStringThatIsNotUTF8) {
    v1::WireMessage envelope;
    // C3 opens a two-byte character, but nothing follows it, so the text is cut off in the middle
    // of a character.
    envelope.mutable_client_hello()->set_username("bad\xC3");
    EXPECT_THROW((void)NerimMessageCodec::encode(envelope), NerimMessageEncodingError);
    envelope.mutable_client_hello()->set_username("caf\xC3\xA9");
    // The name takes 5 bytes because its last letter needs two. Tag and length add 2 for the field
    // and 2 more for the surrounding envelope, which makes 9.
    EXPECT_EQ(NerimMessageCodec::encode(envelope).size(), 9u);
}

} // namespace
} // namespace nerim
