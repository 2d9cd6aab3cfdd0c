#pragma once
// Counts the atomic replaces of one file, as the user defaults write it: each write makes a
// temporary file beside it (named with `temporaryPrefix` and a unique suffix) and renames it
// over the file. Counted through inotify on the folder.
// Threads: one owner thread.
#include <cstddef>
#include <filesystem>
#include <string>

namespace nerim::test {

class FileReplacements {
public:
    explicit FileReplacements(const std::filesystem::path& file,
                              std::string temporaryPrefix = ".defaults.");
    ~FileReplacements();
    FileReplacements(const FileReplacements&) = delete;
    FileReplacements& operator=(const FileReplacements&) = delete;

    bool watching() const { return fd_ >= 0; }

    // Replaces so far. The temporary file is made inside the write, so its event is queued by
    // the time the write has returned.
    std::size_t count();

private:
    std::string temporaryPrefix_;
    int fd_ = -1;
    std::size_t count_ = 0;
};

} // namespace nerim::test
