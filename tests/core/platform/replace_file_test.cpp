// Replacing a file whole: the new bytes and a private mode on success; on a failure the step,
// errno, the old file untouched and no temporary left behind.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <core/platform/replace_file.h>
#include <support/temporary_folder.h>

namespace nerim {
namespace {

namespace fs = std::filesystem;

std::string textOf(const fs::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t entriesIn(const fs::path& folder) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(ReplaceFile, PutsTheNewBytesInPlaceWithAPrivateModeAndNoTemporaryLeft) {
    test::TemporaryFolder folder;
    const auto file = folder.path() / "store.json";
    std::ofstream(file) << "old";
    ::chmod(file.c_str(), 0644);

    EXPECT_FALSE(replaceFile(file, "new bytes", (folder.path() / ".store.XXXXXX.part").string(),
                             /*synchroniseFolder=*/true));
    EXPECT_EQ(textOf(file), "new bytes");
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(entriesIn(folder.path()), 1u);
}

TEST(ReplaceFile, SaysWhichStepFailedAndLeavesNothingBehind) {
    test::TemporaryFolder folder;
    // A folder in the file's place cannot be renamed over: the temporary was written, then goes.
    const auto taken = folder.path() / "taken";
    fs::create_directory(taken);
    std::ofstream(taken / "inside") << "kept";
    const auto renameFailure =
        replaceFile(taken, "bytes", (folder.path() / "taken.XXXXXX").string());
    ASSERT_TRUE(renameFailure);
    EXPECT_EQ(renameFailure->step, FileReplaceFailure::Step::rename);
    EXPECT_NE(renameFailure->error, 0);
    EXPECT_FALSE(fs::exists(renameFailure->temporary));
    EXPECT_EQ(textOf(taken / "inside"), "kept");
    EXPECT_EQ(entriesIn(folder.path()), 1u);

    // A temporary in a folder that does not exist is never made.
    const auto missing = folder.path() / "missing" / "file";
    const auto createFailure =
        replaceFile(missing, "bytes", (folder.path() / "missing" / "file.XXXXXX").string());
    ASSERT_TRUE(createFailure);
    EXPECT_EQ(createFailure->step, FileReplaceFailure::Step::create);
    EXPECT_EQ(createFailure->error, ENOENT);
    EXPECT_EQ(entriesIn(folder.path()), 1u);
}

} // namespace
} // namespace nerim
