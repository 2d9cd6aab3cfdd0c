#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <support/run_command.h>
#include <support/scratch_folder.h>

namespace nerim::test {

std::vector<std::uint8_t> readFileBytes(const std::filesystem::path& path);
std::string readFileText(const std::filesystem::path& path);
void writeFileBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// `secret-tool store` of an item under our schema, with the given secret.
void seedItem(const std::string& accessGroup, const std::string& service,
              const std::string& account, const std::string& secret);

} // namespace nerim::test
