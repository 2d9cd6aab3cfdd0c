#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <support/run_command.h>

namespace nerim::test {

// A private scratch folder, removed with everything in it.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

std::vector<std::uint8_t> readFileBytes(const std::filesystem::path& path);
std::string readFileText(const std::filesystem::path& path);
void writeFileBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// `ssh-keygen -q -N "" -C <comment> <extra> -f <dir>/<name>`; returns the private-key path.
std::filesystem::path sshKeygen(const ScratchFolder& folder, const std::string& name,
                                const std::vector<std::string>& extra,
                                const std::string& comment = "fixture@nerim");

// `secret-tool store` of an item under our schema, with the given secret.
void seedItem(const std::string& accessGroup, const std::string& service,
              const std::string& account, const std::string& secret);

} // namespace nerim::test
