// The SFTP byte layer alone: framing, the reply decoders, the packet cutter and the queue.
#include <gtest/gtest.h>

#include <core/platform/core_context.h>
#include <core/ssh/sftp/nerim_sftp_error.h>
#include <core/ssh/sftp/sftp_packet_cutter.h>
#include <core/ssh/sftp/sftp_packet_queue.h>
#include <core/ssh/sftp/sftp_replies.h>
#include <core/ssh/sftp/sftp_wire.h>

#include "../platform/run_sync.h"

namespace nerim::testing {
namespace {

// Four bytes, highest first: 3 becomes 00 00 00 03.
std::string u32(std::uint32_t v) {
    std::string out;
    appendSFTPUInt32(out, v);
    return out;
}

// An SFTP string, its length and then its bytes: "a" becomes 00 00 00 01 61.
std::string str(const std::string& bytes) {
    std::string out;
    appendSFTPString(out, bytes);
    return out;
}

TEST(SFTPWireTest, FramesLengthTypeAndPayload) {
    // The length of 5 counts the type byte and the payload but not its own four bytes. The
    // expected string is built with an explicit size of 9, as its zero bytes would otherwise end
    // it at once.
    EXPECT_EQ(frameSFTPPacket(sftp_message::init, u32(3)),
              std::string("\x00\x00\x00\x05\x01\x00\x00\x00\x03", 9));
}

TEST(SFTPWireTest, ErrorTextsStandAsTheyAre) {
    EXPECT_STREQ(NerimSFTPError::unsupportedVersion(4).what(), "不支持 SFTP v4");
    EXPECT_STREQ(NerimSFTPError::server(2, "No such file").what(), "No such file");
    // A server's message is shown unchanged; the general text stands in when it is empty.
    EXPECT_STREQ(NerimSFTPError::server(4, "").what(), "SFTP 文件操作失败");
    EXPECT_STREQ(NerimSFTPError::invalidResponse().what(), "SFTP 服务端返回了无效响应");
}

// A raw attribute block and its decoded form. The third expected value is true just in the row
// whose flags announce a size, which tells a missing size from a size of 0.
struct AttributesCase {
    std::string name;
    std::string block;
    SFTPAttributes expected;
};

class SFTPAttributesTest : public ::testing::TestWithParam<AttributesCase> {};

TEST_P(SFTPAttributesTest, Decodes) {
    const auto& c = GetParam();
    // The extra bytes show that the decoder consumes exactly its own block. In a NAME reply
    // another entry follows directly, so reading one byte too few or too many would garble the
    // rest.
    const auto bytes = c.block + "tail";
    SFTPReader reader(bytes);
    EXPECT_EQ(parseSFTPAttributes(reader), c.expected);
    EXPECT_EQ(reader.rest(), "tail");
}

// Flag 0x4 announces the mode as the one field present.
std::string permissions(std::uint32_t mode) {
    return u32(0x4) + u32(mode);
}

// The kind comes from the top four bits of the 16-bit mode: 4 is a directory, 8 a regular file, A
// a link, and 2, a character device, counts as other, as does a missing mode. In "Everything" the
// size is 64 bits, high half first, so 1 and 2 make 4,294,967,298. Owner, group, access time and
// extended pairs are read past to reach what follows, and 1700000000 is the modification time.
INSTANTIATE_TEST_SUITE_P(
    Blocks, SFTPAttributesTest,
    ::testing::Values(
        AttributesCase{"NoFields", u32(0), {NerimRemoteFileKind::other, 0, false, 0, 0}},
        AttributesCase{"Directory",
                       permissions(0x41ED),
                       {NerimRemoteFileKind::directory, 0, false, 0x41ED, 0}},
        AttributesCase{
            "Link", permissions(0xA1FF), {NerimRemoteFileKind::symbolicLink, 0, false, 0xA1FF, 0}},
        AttributesCase{
            "Regular", permissions(0x81A4), {NerimRemoteFileKind::regular, 0, false, 0x81A4, 0}},
        AttributesCase{"CharacterDevice",
                       permissions(0x21B6),
                       {NerimRemoteFileKind::other, 0, false, 0x21B6, 0}},
        AttributesCase{"Everything",
                       u32(0x8000000F) + u32(1) + u32(2) + u32(7) + u32(8) + u32(0x81A4) + u32(10) +
                           u32(1700000000) + u32(1) + str("type") + str("data"),
                       {NerimRemoteFileKind::regular, (1ull << 32) | 2, true, 0x81A4, 1700000000}},
        AttributesCase{"ExtendedOnly",
                       u32(0x80000000) + u32(1) + str("a") + str("b"),
                       {NerimRemoteFileKind::other, 0, false, 0, 0}}),
    [](const auto& info) { return info.param.name; });

TEST(SFTPRepliesTest, CutRepliesAreInvalid) {
    // The empty block lacks even the flags. The others have flags that promise more than the bytes
    // hold.
    const std::vector<std::string> cut = {
        "",
        u32(0x1) + u32(0),                              // size cut
        u32(0x80000000) + u32(2) + str("a") + str("b"), // one pair missing
        u32(0x80000000) + u32(1) + u32(100),            // string past the end
    };
    for (const auto& block : cut) {
        SFTPReader reader(block);
        EXPECT_THROW(parseSFTPAttributes(reader), NerimSFTPError);
    }
    // Three of the code's four bytes: without a code there is no status to report.
    EXPECT_THROW(parseSFTPStatus(u32(1).substr(0, 3)), NerimSFTPError);
    // A damaged message is tolerated where a damaged code is not: 50 bytes are announced and 5 are
    // there, so the text becomes empty and the code would still be usable.
    EXPECT_EQ(parseSFTPStatus(u32(2) + u32(50) + "short").message, "");
    EXPECT_EQ(parseSFTPStatus(u32(2) + str("gone") + str("en")).message, "gone");
    EXPECT_THROW(parseSFTPReplyHeader("\x65\x00\x00"), NerimSFTPError);
    // The count says two entries and the body holds one, so the complete first entry is not
    // returned either.
    EXPECT_THROW(parseSFTPNames(u32(2) + str("one") + str("l") + u32(0)), NerimSFTPError);
    // Extension pairs after the version number are accepted and do not change the result.
    EXPECT_EQ(parseSFTPVersion(std::string("\x02", 1) + u32(3) + str("ext") + str("1")), 3u);
    EXPECT_THROW(parseSFTPVersion(std::string("\x02\x00", 2)), NerimSFTPError);
    // Type 0x65 is STATUS; a VERSION reply must start with 0x02.
    EXPECT_THROW(parseSFTPVersion(std::string("\x65", 1) + u32(3)), NerimSFTPError);
}

TEST(SFTPRepliesTest, NamesSkipDotsAndKeepRawBytes) {
    // An entry is a name, a long name and attributes. Four go in and two come out, since "." and
    // ".." are dropped. The byte FF is not valid UTF-8 and must survive, because the name is sent
    // back to the server to reach the file.
    const auto body = u32(4) + str(".") + str("l") + u32(0) + str("..") + str("l") + u32(0) +
                      str("b\xFF") + str("l") + permissions(0x81A4) + str("a") + str("l") +
                      u32(0x1) + u32(0) + u32(9);
    const auto names = parseSFTPNames(body);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].path, "b\xFF");
    EXPECT_EQ(names[0].nameBytes, "b\xFF");
    EXPECT_EQ(names[0].kind, NerimRemoteFileKind::regular);
    EXPECT_EQ(names[1].nameBytes, "a");
    EXPECT_EQ(names[1].size, 9u);
}

class SFTPPacketCutterTest : public ::testing::Test {
protected:
    // Collects finished packets in order. The result is false once the stream cannot be cut any
    // further, as after a length out of range.
    bool feed(const std::string& bytes) {
        return cutter_.feed(bytes, [this](std::string packet) { packets_.push_back(packet); });
    }
    SFTPPacketCutter cutter_;
    std::vector<std::string> packets_;
};

TEST_F(SFTPPacketCutterTest, QueuesAPacketWhenItsLastByteArrives) {
    // 14 bytes: 4 of length, 1 of type, 4 of id and 5 for the string. They are fed as 2, 5 and 7,
    // so the cuts fall inside the length and inside the id.
    const auto packet = frameSFTPPacket(sftp_message::handle, u32(1) + str("h"));
    EXPECT_TRUE(feed(packet.substr(0, 2))); // inside the length field
    EXPECT_TRUE(feed(packet.substr(2, 5)));
    EXPECT_TRUE(packets_.empty());
    EXPECT_TRUE(feed(packet.substr(7)));
    ASSERT_EQ(packets_.size(), 1u);
    // The length field is stripped, so what arrives starts with the type byte.
    EXPECT_EQ(packets_[0], packet.substr(4));
    EXPECT_EQ(cutter_.buffered(), 0u);
}

TEST_F(SFTPPacketCutterTest, CutsSeveralPacketsOfOneMessageInOrder) {
    const auto a = frameSFTPPacket(101, "a");
    const auto b = frameSFTPPacket(102, "bb");
    const auto c = frameSFTPPacket(103, "ccc");
    // Three whole packets and the first three bytes of a fourth, which must wait in the buffer for
    // the rest of its length field.
    EXPECT_TRUE(feed(a + b + c + c.substr(0, 3)));
    // The literals are split because a hex escape takes every hex digit after it: "\x65a" would be
    // read as one number.
    EXPECT_EQ(packets_, (std::vector<std::string>{"\x65"
                                                  "a",
                                                  "\x66"
                                                  "bb",
                                                  "\x67"
                                                  "ccc"}));
    EXPECT_EQ(cutter_.buffered(), 3u);
}

TEST_F(SFTPPacketCutterTest, LengthLimits) {
    // The highest accepted length. The verdict falls as soon as the four length bytes are there,
    // before any content.
    EXPECT_TRUE(feed(u32(16'777'216)));
    SFTPPacketCutter zero;
    EXPECT_FALSE(zero.feed(u32(0), [](std::string) {}));
    SFTPPacketCutter tooLong;
    EXPECT_FALSE(tooLong.feed(u32(16'777'217), [](std::string) {}));
    // A bad length is final. The cutter can no longer tell where the next packet starts, so even a
    // well-formed one is refused.
    EXPECT_FALSE(tooLong.feed(frameSFTPPacket(101, "x"), [](std::string) {}));
}

TEST(SFTPPacketQueueTest, ReturnsQueuedPacketsBeforeTheEnd) {
    CoreContext core;
    auto queue = SFTPPacketQueue::make();
    queue->push("one");
    queue->push("two");
    // Failing the queue does not discard what was pushed before; the error comes out after "one"
    // and "two".
    queue->fail(std::make_exception_ptr(NerimSFTPError::invalidResponse()));
    auto taken = runSync(core.executor(), [queue]() -> asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> got;
        got.push_back(co_await queue->next());
        got.push_back(co_await queue->next());
        try {
            co_await queue->next();
        } catch (const NerimSFTPError&) {
            got.push_back("ended");
        }
        co_return got;
    });
    EXPECT_EQ(taken, (std::vector<std::string>{"one", "two", "ended"}));
}

TEST(SFTPPacketQueueTest, AWaitingReceiveGetsTheNextPacketOrTheError) {
    CoreContext core;
    auto queue = SFTPPacketQueue::make();
    // Empty while no receive is waiting, which is what the feeder thread below relies on.
    EXPECT_FALSE(queue->waitingSince());
    // Waiting until a receive is suspended makes the push wake it, instead of leaving a packet
    // that the receive would find at once. The thread also exercises the queue from outside the
    // executor.
    std::thread feeder([queue] {
        while (!queue->waitingSince()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        queue->push("late");
        while (!queue->waitingSince()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        queue->fail(std::make_exception_ptr(std::runtime_error("caught")));
    });
    // Turns the outcome into text: the error's message, or "packet" if one came.
    auto receive = [queue]() -> asio::awaitable<std::string> {
        try {
            co_await queue->next();
        } catch (const std::exception& e) {
            co_return e.what();
        }
        co_return "packet";
    };
    auto taken = runSync(core.executor(), [queue]() -> asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> got;
        got.push_back(co_await queue->next());
        try {
            co_await queue->next();
        } catch (const std::exception& e) {
            got.push_back(e.what());
        }
        co_return got;
    });
    // The thread has to be joined before it is destroyed, or the program would terminate.
    feeder.join();
    EXPECT_EQ(taken, (std::vector<std::string>{"late", "caught"}));
    EXPECT_EQ(runSync(core.executor(), receive), "caught"); // it stays
    // The close that follows a caught error replaces it.
    queue->fail(std::make_exception_ptr(NerimSFTPError::invalidResponse()));
    EXPECT_EQ(runSync(core.executor(), receive), "SFTP 服务端返回了无效响应");
}

} // namespace
} // namespace nerim::testing
