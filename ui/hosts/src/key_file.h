#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace nerim::hosts {

// The whole of a chosen private-key file, read with blocking calls (run it on the blocking
// pool). A file of more than `limit` bytes is refused with NerimIdentityImportError
// (unsupportedFormat) without being read; a file that cannot be opened or read throws
// std::system_error.
std::vector<std::uint8_t> readKeyFile(const std::filesystem::path& file, std::size_t limit);

} // namespace nerim::hosts
