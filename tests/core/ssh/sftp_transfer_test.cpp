// Uploads and downloads against OpenSSH's sftp-server.
#include <csignal>

#include "sftp_fixture.h"

namespace nerim::testing {
namespace {

using Block = std::pair<std::uint64_t, std::uint32_t>;
using Report = std::pair<std::uint64_t, std::uint64_t>;

// The parameter is the file size in bytes.
class SFTPTransferTest : public SFTPTest, public ::testing::WithParamInterface<std::size_t> {};

// The cumulative counts a transfer should report, one a block. 150,000 gives 65,536, 131,072 and
// 150,000. The strict comparison keeps an exact multiple from being listed twice, so 65,536 gives
// one step, and an empty file gives none.
std::vector<std::uint64_t> expectedProgress(std::uint64_t size) {
    std::vector<std::uint64_t> steps;
    for (std::uint64_t done = 65536; done < size; done += 65536) {
        steps.push_back(done);
    }
    if (size > 0) {
        steps.push_back(size);
    }
    return steps;
}

// Strips the reports to their byte counts and checks on the way that each carried the right total.
std::vector<std::uint64_t> doneCounts(const ProgressLog& log, std::uint64_t total) {
    std::vector<std::uint64_t> done;
    for (const auto& [bytes, expected] : log.reports()) {
        EXPECT_EQ(expected, total);
        done.push_back(bytes);
    }
    return done;
}

TEST_P(SFTPTransferTest, UploadsAndDownloadsEveryByte) {
    const auto size = GetParam();
    const auto content = patterned(size);
    writeFile(folder_ / "source", content);
    const auto remote = (remote_ / "file").string();

    ProgressLog up;
    // keepExisting can succeed here because nothing stands at the remote name yet.
    auto failure = upload(folder_ / "source", remote, NerimSFTPUploadMode::keepExisting, &up);
    ASSERT_FALSE(failure) << failure->text;
    // Digests are compared so that a mismatch does not print up to 256 MiB of content.
    EXPECT_EQ(NerimFileDigest::sha256(readFile(remote)), NerimFileDigest::sha256(content));
    EXPECT_EQ(doneCounts(up, size), expectedProgress(size));
    // The hidden sibling the upload writes to must be gone once it has been renamed.
    EXPECT_TRUE(leftovers(remote_).empty());

    ProgressLog down;
    // This text is 26 bytes long, more than the 0 and 1 byte cases bring, so any old bytes left
    // behind would change the digest.
    writeFile(folder_ / "copy", "old content to be replaced");
    failure = download(remote, size, folder_ / "copy", &down);
    ASSERT_FALSE(failure) << failure->text;
    EXPECT_EQ(NerimFileDigest::sha256(readFile(folder_ / "copy")),
              NerimFileDigest::sha256(content));
    EXPECT_EQ(doneCounts(down, size), expectedProgress(size));
}

// Thousands of pipelined blocks; a sanitizer build, several times slower, moves an eighth of it
// within the test's time on a loaded machine.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr std::size_t largeTransfer = 32u * 1024 * 1024;
#else
// 4,096 blocks of 65,536 bytes.
constexpr std::size_t largeTransfer = 256u * 1024 * 1024;
#endif

// 65,535, 65,536 and 65,537 sit around the block size and take one, one and two blocks; 0 covers a
// transfer without data. The size is part of the test's name, so the values must differ from one
// another.
INSTANTIATE_TEST_SUITE_P(Sizes, SFTPTransferTest,
                         ::testing::Values(0, 1, 65'535, 65'536, 65'537, 150'000, largeTransfer),
                         [](const auto& info) { return "bytes" + std::to_string(info.param); });

class SFTPUploadTest : public SFTPTest {};

TEST_F(SFTPUploadTest, KeepsAnExistingDestinationUnlessReplacing) {
    writeFile(folder_ / "source", "new");
    writeFile(remote_ / "dest", "old");
    const auto remote = (remote_ / "dest").string();

    // The refusal comes back as a local filesystem_error with EEXIST, not as an SFTP server error,
    // so callers handle it like an existing local file.
    auto failure = upload(folder_ / "source", remote, NerimSFTPUploadMode::keepExisting);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->type, "filesystem_error");
    EXPECT_EQ(failure->code, static_cast<std::uint32_t>(EEXIST));
    EXPECT_EQ(readFile(remote), "old");
    EXPECT_TRUE(leftovers(remote_).empty());

    // Same source and destination as above; the mode alone decides.
    failure = upload(folder_ / "source", remote, NerimSFTPUploadMode::replaceExisting);
    ASSERT_FALSE(failure) << failure->text;
    EXPECT_EQ(readFile(remote), "new");
    EXPECT_TRUE(leftovers(remote_).empty());
}

TEST_F(SFTPUploadTest, FailedUploadLeavesNeitherDestinationNorTemporaryFile) {
    writeFile(folder_ / "source", patterned(300'000));
    // The destination's directory refuses the rename target: a directory stands there.
    std::filesystem::create_directories(remote_ / "dest" / "inside");
    // The blocks can all be written, since the sibling is an ordinary new file. The failure comes
    // at the end, when the server will neither remove a directory that has content nor rename a
    // file over it.
    auto failure = upload(folder_ / "source", (remote_ / "dest").string(),
                          NerimSFTPUploadMode::replaceExisting);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->sftpKind, NerimSFTPError::Kind::server) << failure->text;
    EXPECT_TRUE(std::filesystem::is_directory(remote_ / "dest" / "inside"));
    // The temporary file is removed on the failure path too.
    EXPECT_TRUE(leftovers(remote_).empty());

    // A local file that cannot be read fails before anything remote is touched.
    failure = upload(folder_ / "missing", (remote_ / "other").string());
    ASSERT_TRUE(failure);
    // The type tells a local failure from one that the server reported.
    EXPECT_EQ(failure->type, "filesystem_error");
    EXPECT_FALSE(std::filesystem::exists(remote_ / "other"));
}

TEST_F(SFTPUploadTest, DestinationStaysWhenTheServerDiesMidUpload) {
    // 64 MiB are 1,024 blocks, so plenty is still unsent when the first progress report ends the
    // sessions.
    writeFile(folder_ / "source", patterned(64u * 1024 * 1024));
    writeFile(remote_ / "dest", "old");
    ProgressLog progress;
    // Called for its effect alone: sshd_ has to hold a server before its address is taken below.
    client();
    auto* server = &*sshd_;
    // Progress is reported again and again, but the sessions are to be killed once.
    std::once_flag killed;
    progress.onReport(
        [&](std::uint64_t) { std::call_once(killed, [&] { server->killSessions(); }); });
    auto failure = upload(folder_ / "source", (remote_ / "dest").string(),
                          NerimSFTPUploadMode::replaceExisting, &progress);
    ASSERT_TRUE(failure);
    // The destination is replaced in the last two steps of an upload, which a transfer cut off
    // this early never reaches.
    EXPECT_EQ(readFile(remote_ / "dest"), "old");
}

class SFTPDownloadTest : public SFTPTest {};

TEST_F(SFTPDownloadTest, ReadsAFileThatGrewSinceItWasListed) {
    const auto content = patterned(200'000);
    writeFile(remote_ / "grown", content);
    ProgressLog progress;
    // The listed size of 1,000 is only a hint. The download goes on to the real end of the file,
    // and the total in its reports grows to match, as the last report shows.
    auto failure = download((remote_ / "grown").string(), 1'000, folder_ / "copy", &progress);
    ASSERT_FALSE(failure) << failure->text;
    EXPECT_EQ(readFile(folder_ / "copy"), content);
    ASSERT_FALSE(progress.reports().empty());
    EXPECT_EQ(progress.reports().back(), Report(200'000, 200'000));
}

TEST_F(SFTPDownloadTest, ALinkPlantedAtTheLocalNameIsReplacedNotFollowed) {
    writeFile(remote_ / "file", "remote bytes");
    writeFile(folder_ / "victim", "precious");
    std::filesystem::create_symlink(folder_ / "victim", folder_ / "copy");
    // Opening "copy" for writing in the usual way would follow the link and overwrite "victim".
    // The 12 is the length of "remote bytes".
    auto failure = download((remote_ / "file").string(), 12, folder_ / "copy");
    ASSERT_FALSE(failure) << failure->text;
    EXPECT_EQ(readFile(folder_ / "victim"), "precious");
    // is_symlink looks at the name itself without following it, so this shows that a real file
    // took the link's place.
    EXPECT_FALSE(std::filesystem::is_symlink(folder_ / "copy"));
    EXPECT_EQ(readFile(folder_ / "copy"), "remote bytes");
}

TEST_F(SFTPDownloadTest, MissingRemoteFileIsTheServersError) {
    auto failure = download((remote_ / "missing").string(), 10, folder_ / "copy");
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->sftpKind, NerimSFTPError::Kind::server);
    // SFTP status 2 is "no such file", passed on unchanged.
    EXPECT_EQ(failure->code, 2u);
}

TEST_F(SFTPDownloadTest, CancellationStopsTheTransfer) {
    // Large enough that the cancellation, due after four blocks or 262,144 bytes, comes long
    // before the end.
    const std::uint64_t size = 256u * 1024 * 1024;
    writeFile(remote_ / "huge", patterned(size));
    auto c = client();
    auto* pool = &pool_;
    const auto remote = (remote_ / "huge").string();
    const auto local = folder_ / "copy";
    // The progress callback needs the task that it is itself a part of, so an empty one is made
    // first and filled by the spawn below.
    auto task = std::make_shared<Task<void>>();
    auto progress = [task](std::uint64_t done, std::uint64_t) {
        if (done >= 4u * 65536) {
            task->cancel();
        }
    };
    *task = Task<void>::spawn(core_.executor(), [c, pool, remote, local, progress] {
        return c->download(*pool, remote, size, local, progress);
    });
    const auto& t = *task;
    auto failure = attempt([t] { return t.value(); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->type, "CancellationError");
    // The copy must have stopped short. file_size throws for a missing file, so a partial copy is
    // expected to remain.
    EXPECT_LT(std::filesystem::file_size(local), size);
    // The connection serves the next operation.
    EXPECT_EQ(stat(remote).index(), 0u);
}

} // namespace
} // namespace nerim::testing
