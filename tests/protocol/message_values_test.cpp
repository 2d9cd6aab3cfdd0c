// The value rules the rest of the client relies on: reads never create presence, writing a
// oneof member releases the one before, and presence survives a zero value.
#include <gtest/gtest.h>
#include <nerim/v1/envelope.pb.h>

#include <protocol/message_codec.h>

namespace nerim {
namespace {

TEST(MessageValues, ReadingAnAbsentFieldLeavesItAbsent) {
    v1::WorkerStreamHello worker;
    // Reading an unset submessage yields a shared default instance, so the two reads below see
    // zero values while has_stream_hello stays false.
    const v1::StreamHello& read = worker.stream_hello();
    EXPECT_EQ(read.version(), 0u);
    EXPECT_EQ(read.channel_kind(), v1::STREAM_CHANNEL_KIND_UNSPECIFIED);
    EXPECT_FALSE(worker.has_stream_hello());
    EXPECT_EQ(NerimMessageCodec::encode(worker), "");
    *worker.mutable_stream_hello() = v1::StreamHello();
    // Presence comes from mutable_stream_hello, not from content: the assigned message is empty,
    // yet the field now counts as set.
    EXPECT_TRUE(worker.has_stream_hello());
    worker.clear_stream_hello();
    EXPECT_FALSE(worker.has_stream_hello());
}

TEST(MessageValues, OneofMembersReplaceEachOther) {
    v1::Request request;
    request.mutable_spawn()->set_rows(24);
    // Reading a member that is not the current case returns its default and must not switch the
    // case away from spawn.
    EXPECT_EQ(request.attach().terminal_id(), "");
    EXPECT_EQ(request.command_case(), v1::Request::kSpawn);
    request.mutable_attach()->set_terminal_id("t");
    EXPECT_EQ(request.command_case(), v1::Request::kAttach);
    // The 24 rows set above went away when attach became the case, so spawn reads as a default
    // message again.
    EXPECT_EQ(request.spawn().rows(), 0u);
    // An in-place change that changes nothing still makes the member the case.
    (void)request.mutable_file_list();
    EXPECT_EQ(request.command_case(), v1::Request::kFileList);
    EXPECT_EQ(request.file_list().limit(), 0u);
    request.clear_command();
    EXPECT_EQ(request.command_case(), v1::Request::COMMAND_NOT_SET);
}

TEST(MessageValues, OptionalScalarsKeepPresenceApartFromZero) {
    v1::TerminalInfo terminal;
    EXPECT_FALSE(terminal.has_exit_code());
    EXPECT_EQ(terminal.exit_code(), 0);
    terminal.set_exit_code(0);
    EXPECT_TRUE(terminal.has_exit_code());
    // The explicit length 2 is needed because the second byte is zero and would end a C string. 58
    // is 11 * 8 + 0, so interactive arrives as the varint 0: present, but false.
    const auto decoded = NerimMessageCodec::decode<v1::TerminalInfo>(std::string("\x58\x00", 2));
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->has_interactive());
    EXPECT_FALSE(decoded->interactive());
    EXPECT_FALSE(decoded->has_custom_name());
}

TEST(MessageValues, NewMessagesHoldTheZeroEnumValue) {
    EXPECT_EQ(v1::WriteFileChunkRequest().encoding(), v1::PAYLOAD_ENCODING_NONE);
    EXPECT_EQ(v1::Response().result_case(), v1::Response::RESULT_NOT_SET);
    EXPECT_EQ(v1::Response().attach().lease_id(), "");
}

TEST(MessageValues, NamesFollowTheProtoNames) {
    // Full names, field numbers and JSON names are looked up through the descriptor, so renaming
    // or renumbering one of these fields in the schema fails here.
    EXPECT_EQ(v1::WireMessage::descriptor()->full_name(), "nerim.v1.WireMessage");
    const auto* field = v1::WireMessage::descriptor()->FindFieldByNumber(1);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->name(), "server_hello");
    EXPECT_EQ(field->json_name(), "serverHello");
    EXPECT_EQ(v1::Request::descriptor()->FindFieldByNumber(36)->name(), "open_tcp_forward");
    EXPECT_EQ(v1::Response::descriptor()->FindFieldByNumber(26)->name(), "attachment_list");
}

} // namespace
} // namespace nerim
