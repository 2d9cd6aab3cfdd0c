#pragma once
// A private folder for one test or benchmark, removed with everything in it when dropped.
// Threads: one owner thread.
#include <filesystem>
#include <string_view>

namespace nerim::test {

class ScratchFolder {
public:
    // Made under $XDG_RUNTIME_DIR (else the system's temporary folder), mode 0700; the name
    // begins with `prefix`. path() is empty when it could not be made.
    explicit ScratchFolder(std::string_view prefix);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace nerim::test
