#pragma once
// Counts the atomic replaces of one file (a new file renamed over it, as the user defaults are
// written), through inotify on its folder.
// Threads: one owner thread.
#include <cstddef>
#include <filesystem>
#include <string>

namespace nerim::test {

class FileReplacements {
public:
    explicit FileReplacements(const std::filesystem::path& file);
    ~FileReplacements();
    FileReplacements(const FileReplacements&) = delete;
    FileReplacements& operator=(const FileReplacements&) = delete;

    bool watching() const { return fd_ >= 0; }

    // Replaces so far. The rename is part of the write, so its event is queued by the time the
    // write has returned.
    std::size_t count();

private:
    std::string name_;
    int fd_ = -1;
    std::size_t count_ = 0;
};

} // namespace nerim::test
