/*
 * Gives each cache test its own folder tree and small file helpers. SetUp clears the root and
 * points both cache folders below it without creating them, so the tested code has to make them
 * itself. TearDown removes the whole tree again.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ui/files/text/nerim_remote_text_disk.h>

namespace nerim::testing {

// A private caches folder and runtime folder for one test.
class TextFolderFixture : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() /
                ("nerim-text-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids repeat, so an interrupted run may have left a folder of this name.
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        folders.caches = root_ / "cache" / "nerim-shell";
        folders.runtime = root_ / "run" / "nerim-shell" / "remote-text";
    }
    void TearDown() override {
        // A failed clean-up is ignored and does not fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    static std::string contentOf(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void write(const std::filesystem::path& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    // Follows links, and gives 0 for a missing path because the status starts zeroed.
    static unsigned mode(const std::filesystem::path& path) {
        struct stat status {};
        ::stat(path.c_str(), &status);
        return status.st_mode & 07777;
    }

    NerimRemoteTextFolders folders;

private:
    std::filesystem::path root_;
};

} // namespace nerim::testing
