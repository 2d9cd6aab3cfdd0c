// The client against a scripted SFTP peer behind the real sshd: exact bytes, odd replies,
// silence and pipelining details.
#include <support/case_names.h>

#include "sftp_fixture.h"

namespace nerim::testing {
namespace {

using nerim::test::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it by ADL

using Block = std::pair<std::uint64_t, std::uint32_t>;
using Report = std::pair<std::uint64_t, std::uint64_t>;

// Reads the peer's record of what the client sent. A line of received() is one packet in hex from
// the type byte on, without the length field, so columns 0 and 1 hold the type. In the requests
// that follow INIT, columns 2 to 9 hold the id, and a leading string has its length at column 10
// and its bytes at 18.
class SFTPScriptedPeerTest : public SFTPTest {
protected:
    // Shortens just the limit on waiting for a reply; the other limits keep their defaults, so
    // connecting is not hurried. It takes effect when passed to client() ahead of the operation
    // under test.
    NerimSSHTimings timings() {
        NerimSSHTimings t;
        t.sftpReplySilence = std::chrono::milliseconds(1500);
        return t;
    }

    // READ requests the peer received: offset and length.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> reads() const {
        // The columns hold for a two-byte handle: 2 digits of type, 8 of id and 12 of handle put
        // the offset at 22, and its 16 digits put the length at 38. A handle of another size would
        // shift both.
        std::vector<std::pair<std::uint64_t, std::uint32_t>> found;
        for (const auto& line : received()) {
            if (line.rfind("05", 0) != 0) {
                continue;
            }
            // 05, id, handle "h1" (4 + 2 bytes), offset, length.
            found.emplace_back(
                std::stoull(line.substr(22, 16), nullptr, 16),
                static_cast<std::uint32_t>(std::stoul(line.substr(38, 8), nullptr, 16)));
        }
        // Arrival order is kept; ShortReadsAskForTheRemainder compares the READs by position.
        return found;
    }
};

TEST_F(SFTPScriptedPeerTest, InitAndFirstStatAreTheExactBytes) {
    startPeer("normal 10");
    // Results are variants: index 0 is the value, index 1 the SSHFailure.
    ASSERT_EQ(stat("/tmp").index(), 0u);
    const auto packets = received();
    ASSERT_GE(packets.size(), 2u);
    // Framed, these are 00000005 01 00000003 and 0000000d 11 00000001 00000004 2f746d70.
    EXPECT_EQ(packets[0], "0100000003");
    // Type 0x11 is STAT, the request that follows links; the id after it shows that numbering
    // starts at 1.
    EXPECT_EQ(packets[1], "1100000001000000042f746d70");
}

// One row: what the peer is told to do, which operation meets it, and the outcome. An empty type
// means success, and then kind and text are not looked at. An unset kind leaves the check to type
// and text.
struct FaultCase {
    std::string name;
    std::string script;
    std::string operation; // "stat", "list" or "mkdir"
    std::string type;      // what the caller gets
    std::optional<NerimSFTPError::Kind> kind;
    std::string text;
    // Only the case that waits for the silence limit gets a short one: under load, the first
    // replies of a freshly started peer may take longer than that.
    bool shortSilence = false;
};

class SFTPPeerFaultTest : public SFTPScriptedPeerTest,
                          public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SFTPPeerFaultTest, GivesTheExpectedOutcome) {
    const auto& c = GetParam();
    startPeer(c.script);
    // The limits have to be in place before the operation runs, so the client is set up here even
    // though stat and list do not take it as an argument.
    client(c.shortSilence ? timings() : NerimSSHTimings{});
    std::optional<SSHFailure> failure;
    if (c.operation == "stat") {
        auto result = stat("/srv/file");
        if (result.index() == 1) {
            failure = std::get<1>(result);
        }
    } else if (c.operation == "list") {
        auto result = list("/srv");
        if (result.index() == 1) {
            failure = std::get<1>(result);
        }
    } else {
        // makeDirectory has no value to return, so attempt() is used directly and yields just the
        // optional failure. Any operation other than "stat" and "list" lands here.
        auto cl = client();
        failure = attempt([cl] { return cl->makeDirectory("/srv/new"); });
    }
    // Success rows end here, before the failure is dereferenced below.
    if (c.type.empty()) {
        EXPECT_FALSE(failure) << failure->text;
        return;
    }
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->type, c.type) << failure->text;
    if (c.kind) {
        EXPECT_EQ(failure->sftpKind, c.kind);
    }
    EXPECT_EQ(failure->text, c.text);
}

// The exact text of NerimSFTPError::invalidResponse(). The comparison is literal, so a new wording
// has to be entered here as well.
const std::string invalid = "SFTP 服务端返回了无效响应";

// The length rows pin both ends of the accepted range. A packet of 16,777,216 bytes is still read,
// so its error text "big" reaches the caller as a server error; 0 and 16,777,217 count as invalid
// replies. Extension pairs and text on standard error must not disturb a normal exchange.
INSTANTIATE_TEST_SUITE_P(
    Replies, SFTPPeerFaultTest,
    ::testing::Values(
        FaultCase{"Version4", "version-4 0", "stat", "NerimSFTPError",
                  NerimSFTPError::Kind::unsupportedVersion, "不支持 SFTP v4"},
        FaultCase{"ExtensionPairs", "extensions 5", "stat", "", {}, ""},
        FaultCase{"StandardErrorOutput", "stderr 5", "mkdir", "", {}, ""},
        FaultCase{"WrongID", "wrong-id 0", "stat", "NerimSFTPError",
                  NerimSFTPError::Kind::invalidResponse, invalid},
        FaultCase{"StatusWithoutCode", "status-without-code 0", "mkdir", "NerimSFTPError",
                  NerimSFTPError::Kind::invalidResponse, invalid},
        FaultCase{"TruncatedName", "truncated-name 0", "list", "NerimSFTPError",
                  NerimSFTPError::Kind::invalidResponse, invalid},
        FaultCase{"TruncatedAttributes", "truncated-attrs 0", "list", "NerimSFTPError",
                  NerimSFTPError::Kind::invalidResponse, invalid},
        // READDIRs are pipelined: the ones past the end may be refused.
        FaultCase{
            "ReadDirectoryPastTheEndRefused", "readdir-past-end-refused 0", "list", "", {}, ""},
        FaultCase{"ReadDirectoryRefused", "readdir-refused 0", "list", "NerimSFTPError",
                  NerimSFTPError::Kind::server, "denied"},
        FaultCase{"PacketLength0", "length-0 0", "stat", "NerimSFTPError",
                  NerimSFTPError::Kind::invalidResponse, invalid},
        FaultCase{"PacketLengthAtTheLimit", "length-16777216 0", "stat", "NerimSFTPError",
                  NerimSFTPError::Kind::server, "big"},
        FaultCase{"PacketLengthPastTheLimit", "length-16777217 0", "stat", "NerimSFTPError",
                  NerimSFTPError::Kind::invalidResponse, invalid},
        FaultCase{"StatusRequestAnsweredByData", "mkdir-answered-by-data 0", "mkdir",
                  "NerimSFTPError", NerimSFTPError::Kind::invalidResponse, invalid},
        FaultCase{"Silence", "silence 0", "stat", "NerimSSHError", std::nullopt, "SSH 连接超时",
                  true}),
    [](const auto& info) { return info.param.name; });

// READDIRs stop once the entries pass the caller's limit; those still out are drained.
TEST_F(SFTPScriptedPeerTest, AListingThatNeverEndsStopsPastTheLimit) {
    startPeer("endless-names 0");
    const auto result = list("/srv", 1'000);
    ASSERT_EQ(result.index(), 0u);
    const auto& entries = std::get<0>(result);
    // The limit tells the client when to stop asking; it does not trim the result. A caller can
    // thus tell from more than 1,000 entries that the listing was incomplete.
    EXPECT_GT(entries.size(), 1'000u);
    EXPECT_LE(entries.size(), 1'500u); // what the last pipelined READDIRs brought
    EXPECT_EQ(entries.front().nameBytes, "n0");
}

TEST_F(SFTPScriptedPeerTest, ShortReadsAskForTheRemainder) {
    startPeer("short-reads 100000");
    ProgressLog progress;
    auto failure = download("/srv/file", 100'000, folder_ / "copy", &progress);
    ASSERT_FALSE(failure) << failure->text;
    EXPECT_EQ(readFile(folder_ / "copy"), peerContent(100'000));
    const auto asked = reads();
    ASSERT_GE(asked.size(), 3u);
    // The whole file is asked for first, 65,536 + 34,464 = 100,000 bytes, so the remainder of a
    // short block can come third at the earliest.
    EXPECT_EQ(asked[0], Block(0, 65'536));
    EXPECT_EQ(asked[1], Block(65'536, 34'464));
    // The 1,000 bytes given for the first READ: the next one asks from there.
    EXPECT_EQ(asked[2], Block(1'000, 64'536));
    // Progress counts bytes that arrived, not bytes asked for: the first report is the short
    // reply's 1,000, not 65,536.
    EXPECT_EQ(progress.reports().front(), Report(1'000, 100'000));
    EXPECT_EQ(progress.reports().back(), Report(100'000, 100'000));
}

TEST_F(SFTPScriptedPeerTest, RepliesOutOfOrderStillLandInPlace) {
    startPeer("reorder 1000000");
    ProgressLog progress;
    auto failure = download("/srv/file", 1'000'000, folder_ / "copy", &progress);
    ASSERT_FALSE(failure) << failure->text;
    EXPECT_EQ(readFile(folder_ / "copy"), peerContent(1'000'000));
    // Starting at 0 with a strict comparison rules out a report of zero bytes, a repeated count
    // and a step back, whatever order the replies come in.
    std::uint64_t last = 0;
    for (const auto& [done, total] : progress.reports()) {
        EXPECT_GT(done, last);
        last = done;
    }
    EXPECT_EQ(last, 1'000'000u);
}

TEST_F(SFTPScriptedPeerTest, AReplyForNoOutstandingRequestFailsTheTransfer) {
    startPeer("unknown-id 300000");
    // 300,000 bytes make five blocks, so this is not a single request with a single reply.
    auto failure = download("/srv/file", 300'000, folder_ / "copy");
    expectSFTPFailure(failure, NerimSFTPError::Kind::invalidResponse);
}

TEST_F(SFTPScriptedPeerTest, SilenceDuringADownloadTimesOut) {
    startPeer("silence 0");
    // Must precede the download, which would otherwise wait with the default silence limit.
    client(timings());
    const auto started = std::chrono::steady_clock::now();
    auto failure = download("/srv/file", 100, folder_ / "copy");
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, NerimSSHError::Kind::timedOut);
    // The 1.5 seconds of allowed silence plus slack for starting the session.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// The data goes to a temporary name first, so the destination is touched only after the last block
// and the CLOSE. REMOVE has to come before RENAME because an SFTP version 3 rename fails when the
// target exists.
TEST_F(SFTPScriptedPeerTest, UploadWritesBlocksIntoAHiddenSiblingAndRenamesIt) {
    startPeer("normal 0");
    writeFile(folder_ / "source", patterned(150'000));
    ProgressLog progress;
    auto failure =
        upload(folder_ / "source", "/srv/dest", NerimSFTPUploadMode::replaceExisting, &progress);
    ASSERT_FALSE(failure) << failure->text;
    std::vector<std::string> kinds;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> writes;
    std::string opened;
    for (const auto& line : received()) {
        kinds.push_back(line.substr(0, 2));
        if (line.rfind("03", 0) == 0) {
            // OPEN carries the path right after the id: its length at column 10, then two hex
            // digits a byte from 18, then the flags. 0x2a is 0x02 + 0x08 + 0x20, and EXCL makes
            // the open fail if the temporary name is already taken.
            const auto length = std::stoul(line.substr(10, 8), nullptr, 16);
            opened = line.substr(18, length * 2);
            EXPECT_EQ(line.substr(18 + length * 2, 8), "0000002a"); // WRITE, CREAT, EXCL
        }
        if (line.rfind("06", 0) == 0) {
            writes.emplace_back(
                std::stoull(line.substr(22, 16), nullptr, 16),
                static_cast<std::uint32_t>(std::stoul(line.substr(38, 8), nullptr, 16)));
        }
    }
    // INIT, OPEN, three WRITEs, CLOSE, REMOVE of the destination, RENAME.
    EXPECT_EQ(kinds, (std::vector<std::string>{"01", "03", "06", "06", "06", "04", "0d", "12"}));
    // 2 × 65,536 + 18,928 = 150,000: the blocks join without gap or overlap and the last one is
    // not padded.
    EXPECT_EQ(writes, (std::vector<std::pair<std::uint64_t, std::uint32_t>>{
                          {0, 65'536}, {65'536, 65'536}, {131'072, 18'928}}));
    std::string name;
    for (std::size_t i = 0; i < opened.size(); i += 2) {
        name.push_back(static_cast<char>(std::stoi(opened.substr(i, 2), nullptr, 16)));
    }
    // "/srv/" and ".dest" are 5 characters each and ".nerim-upload-" is 14, which makes 24. The
    // full 32 leave 8 for the suffix that varies.
    EXPECT_EQ(name.substr(0, 24), "/srv/.dest.nerim-upload-");
    EXPECT_EQ(name.size(), 32u);
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> expected = {
        {65'536, 150'000}, {131'072, 150'000}, {150'000, 150'000}};
    EXPECT_EQ(progress.reports(), expected);
}

TEST_F(SFTPScriptedPeerTest, TemporaryNameFitsTheNameLimit) {
    startPeer("normal 0");
    writeFile(folder_ / "source", "x");
    // Unshortened, the temporary name would be 1 + 250 + 14 + 8 = 273 bytes, so the upload has to
    // cut the destination's name to stay within 255.
    const std::string longName(250, 'a');
    ASSERT_FALSE(
        upload(folder_ / "source", "/srv/" + longName, NerimSFTPUploadMode::replaceExisting));
    for (const auto& line : received()) {
        if (line.rfind("03", 0) == 0) {
            const auto length = std::stoul(line.substr(10, 8), nullptr, 16);
            EXPECT_EQ(length, 5u + 255u); // "/srv/" and a name of exactly 255 bytes
        }
    }
}

} // namespace
} // namespace nerim::testing
