/*
 * Checks how file metadata and Git status turn into client records, and how local files are hashed
 * and read in ranges. The first two tests are plain calls on values, with no server or executor.
 * The last one writes real files into a temporary folder and runs the awaitable helpers through
 * runSync, with a pool handed to each helper; its steps share that folder, so the files are
 * written before the reads and removed after them.
 */
#include <fstream>

#include <gtest/gtest.h>

#include <core/client/nerim_remote_file_records.h>
#include <core/platform/core_context.h>

#include "../platform/run_sync.h"

namespace nerim {
namespace {

using namespace std::string_literals;

TEST(RemoteFile, ConvertsMetadataWithoutTestingIt) {
    v1::FileMetadata metadata;
    metadata.set_path("/a");
    // The byte FF can't occur in UTF-8, so name() gives U+FFFD, the bytes EF BF BD, in its place
    // instead of failing.
    metadata.set_name("f\xFFo"s);
    metadata.set_modified_unix_ns(1'500'000'000);
    metadata.set_kind(v1::FILE_KIND_SYMLINK);
    auto file = NerimRemoteFile::from(metadata);
    EXPECT_EQ(file.name(), "f\xEF\xBF\xBDo");
    EXPECT_EQ(file.kind, NerimRemoteFileKind::symbolicLink);
    EXPECT_DOUBLE_EQ(file.modifiedAt, 1.5);
    metadata.set_modified_unix_ns(-1'000'000'000);
    metadata.set_kind(static_cast<v1::FileKind>(9));
    file = NerimRemoteFile::from(metadata);
    EXPECT_DOUBLE_EQ(file.modifiedAt, -1.0);
    EXPECT_EQ(file.kind, NerimRemoteFileKind::other);
    EXPECT_EQ(NerimRemoteFile{}.name(), "");
}

TEST(GitStatus, BadgesLookupsAndDescendants) {
    struct Badge {
        const char* index;
        const char* worktree;
        const char* badge;
    };
    // A question mark on either side wins. Otherwise the worktree letter goes before the index
    // letter, so R with M gives M. A dot or an empty string means no letter, and with none on both
    // sides the badge is M.
    for (const Badge& c :
         {Badge{"M", ".", "M"}, Badge{".", "D", "D"}, Badge{"A", "", "A"}, Badge{"R", "M", "M"},
          Badge{".", ".", "M"}, Badge{"", "", "M"}, Badge{"?", "M", "?"}, Badge{"M", "?", "?"}}) {
        EXPECT_EQ((NerimGitFileStatus{"p", c.index, c.worktree, ""}.displayStatus()), c.badge)
            << c.index << "," << c.worktree;
    }
    NerimGitRepositoryStatus status;
    status.files = {{"src/a.c", "M", ".", ""},
                    {"src/x/y.c", "M", ".", ""},
                    {"src2/b.c", "M", ".", ""},
                    {"src", "M", ".", ""}};
    for (const char* root : {"/repo", "/repo/"}) {
        status.repositoryRoot = root;
        EXPECT_TRUE(status.status("/repo/src/a.c").has_value()) << root;
        // Counts src/a.c and src/x/y.c. The entry src is the folder itself, and src2/b.c shares
        // only leading text with it, not a whole path component.
        EXPECT_EQ(status.changedDescendantCount("/repo/src"), 2) << root;
        EXPECT_EQ(status.changedDescendantCount("/repo/src/"), 2) << root;
    }
    // Git names an untracked folder "dir/": its own entry, not one below it.
    status.files = {{"fresh/", "?", "?", ""}, {"src/a.c", "M", ".", ""}};
    status.repositoryRoot = "/repo";
    EXPECT_EQ(status.status("/repo/fresh").value_or(NerimGitFileStatus{}).path, "fresh/");
    EXPECT_EQ(status.status("/repo/fresh/").value_or(NerimGitFileStatus{}).path, "fresh/");
    EXPECT_FALSE(status.status("/repo/fres").has_value());
    EXPECT_FALSE(status.status("/repo/src/a").has_value());
    EXPECT_EQ(status.changedDescendantCount("/repo/fresh"), 0);
    EXPECT_EQ(status.changedDescendantCount("/repo/fresh/"), 0);
    EXPECT_EQ(status.changedDescendantCount("/repo"), 2);
    // One trailing slash on the root is accepted, as in the loop above, but with two the lookup
    // finds nothing.
    status.repositoryRoot = "/repo//";
    EXPECT_FALSE(status.status("/repo/src/a.c").has_value());
    status.repositoryRoot = ".";
    EXPECT_TRUE(status.status("src/a.c").has_value());
    EXPECT_FALSE(status.status("/src/a.c").has_value());
}

TEST(LocalFiles, DigestAndRangeReads) {
    CoreContext core;
    BlockingPool pool;
    const auto folder = std::filesystem::temp_directory_path() /
                        ("nerim-client-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto file = folder / "data";
    // One byte more than 128 KiB, with a different last byte, so a read in blocks of 64 KiB must
    // also pick up a final block of a single byte.
    std::string contents(131'073, 'x');
    contents[131'072] = 'y';
    std::ofstream(file, std::ios::binary) << contents;
    const auto empty = folder / "empty";
    std::ofstream(empty, std::ios::binary).flush();

    auto digest = testing::runSync(core.executor(),
                                   [&]() { return NerimFileDigest::sha256OfFile(pool, file); });
    EXPECT_EQ(digest, NerimFileDigest::sha256(contents));
    auto none = testing::runSync(core.executor(),
                                 [&]() { return NerimFileDigest::sha256OfFile(pool, empty); });
    EXPECT_EQ(none, NerimFileDigest::sha256(""));
    // Asks for 100 bytes where only three remain, at offsets 131,070 to 131,072, and gets just
    // those.
    auto tail = testing::runSync(core.executor(),
                                 [&]() { return readLocalFileRange(pool, file, 131'070, 100); });
    EXPECT_EQ(tail, "xxy");
    // The offset equals the file's size, which gives an empty result and not an error.
    auto past = testing::runSync(core.executor(),
                                 [&]() { return readLocalFileRange(pool, file, 131'073, 10); });
    EXPECT_EQ(past, "");
    EXPECT_THROW(
        testing::runSync(core.executor(),
                         [&]() { return readLocalFileRange(pool, folder / "missing", 0, 1); }),
        // runSync hands errors across threads as copies of their base type.
        std::runtime_error);
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace nerim
