#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include <ui/files/text/nerim_remote_text_cache_error.h>

#include "text_cache_fixture.h"

namespace nerim::testing {
namespace {

using Lines = std::vector<std::string>;

// An SSH host served by a private OpenSSH sshd with its sftp-server.
class SFTPTextCache : public TextCacheFixture {
protected:
    void SetUp() override {
        TextCacheFixture::SetUp();
        useSFTPServer();
        makeCache();
        makeWorkspace(false, {}, NerimHostProtocol::ssh);
        connectWorkspace();
        remote = knownHostsFile.parent_path() / "remote";
        std::filesystem::create_directories(remote);
    }
    static void setModified(const std::filesystem::path& path, struct timespec when) {
        const struct timespec times[2] = {when, when};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    static struct timespec modified(const std::filesystem::path& path) {
        struct stat status {};
        ::stat(path.c_str(), &status);
        return status.st_mtim;
    }

    std::filesystem::path remote;
};

// Over SFTP the version is the size and the modification time: other bytes of the same size
// and time are not downloaded again; a new time is.
TEST_F(SFTPTextCache, UnchangedSizeAndTimeAreNotDownloadedAgain) {
    const auto file = remote / "notes.txt";
    writeFile(file, "first\n");
    setModified(file, {1'700'000'000, 0});
    const auto path = file.string();
    load(path);
    EXPECT_EQ(lines(path), (Lines{"first", ""}));

    writeFile(file, "other\n");
    setModified(file, {1'700'000'000, 0});
    read([&] { cache->invalidatePath(path); });
    load(path);
    EXPECT_EQ(lines(path), (Lines{"first", ""}));
    EXPECT_FALSE(read([&] { return cache->isInvalidated(path); }));

    setModified(file, {1'700'000'001, 0});
    read([&] { cache->invalidatePath(path); });
    load(path);
    EXPECT_EQ(lines(path), (Lines{"other", ""}));
    EXPECT_EQ(downloadLeftovers(), 0u);
}

TEST_F(SFTPTextCache, FileOverTheLimitShowsItsSize) {
    const auto file = remote / "big.log";
    writeFile(file, std::string(5'242'881, 'x'));
    load(file.string());
    EXPECT_EQ(errorMessage(file.string()),
              "The file is <5242881>; the read-only viewer opens at most 5 MB");
    EXPECT_EQ(lines(file.string()), std::nullopt);
}

// What the download left is measured again: a file that grew past 5 MiB after the stat is
// refused with the size found, not read whole.
TEST(RemoteTextDownload, FileThatGrewPastTheLimitIsRefusedWithItsSize) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("nerim-text-download-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto file = folder / "download";
    writeFile(file, std::string(5'242'880, 'x'));
    EXPECT_EQ(readRemoteTextDownload(file).size(), 5'242'880u);
    writeFile(file, std::string(5'242'890, 'x'));
    try {
        readRemoteTextDownload(file);
        ADD_FAILURE() << "read a file over the limit";
    } catch (const NerimRemoteTextCacheError& error) {
        EXPECT_EQ(error.kind(), NerimRemoteTextCacheErrorKind::tooLarge);
        EXPECT_EQ(error.size(), 5'242'890u);
    }
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace nerim::testing
