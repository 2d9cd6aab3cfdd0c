#pragma once
// A private folder for one test or benchmark, removed with everything in it when dropped, and
// the key files that tests and benchmarks make in one.
// Threads: one owner thread.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace nerim::test {

class ScratchFolder {
public:
    // Made under $XDG_RUNTIME_DIR (else the system's temporary folder), mode 0700; the name
    // begins with `prefix`. path() is empty when it could not be made.
    explicit ScratchFolder(std::string_view prefix = "nerim-test");
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// `ssh-keygen -q -N "" -C <comment> <extra> -f <folder>/<name>`: the private-key path (the public
// key is beside it with ".pub"). Throws std::runtime_error with ssh-keygen's output when it fails.
std::filesystem::path sshKeygen(const ScratchFolder& folder, const std::string& name,
                                const std::vector<std::string>& extra,
                                const std::string& comment = "fixture@nerim");

} // namespace nerim::test
