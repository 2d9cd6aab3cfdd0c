#pragma once
// A checked-in list beside a test: one entry a line, '#' lines and empty lines left out.
#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace nerim::test {

// The entries of the list at `path`, or nothing when it cannot be read.
std::optional<std::set<std::string>> readListFile(const std::filesystem::path& path);

} // namespace nerim::test
