#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace nerim::identity_detail {

// The whole file; empty when it does not exist. Throws NerimKnownHostsError unreadableFile.
std::string readKnownHostsFile(const std::filesystem::path& file);
// Creates the folder (0700) and replaces the file atomically (0600). Throws
// NerimKnownHostsError writeFailed.
void writeKnownHostsFile(const std::filesystem::path& file, std::string_view contents);

// The fingerprints of the lines that start with the host key.
std::vector<std::string> fingerprintsOf(std::string_view contents, std::string_view hostKey);
// The contents with every line of the host key replaced by one line for the fingerprint.
std::string replaceHostLines(std::string_view contents, std::string_view hostKey,
                             std::string_view fingerprint);
std::string appendHostLine(std::string_view contents, std::string_view hostKey,
                           std::string_view fingerprint);

} // namespace nerim::identity_detail
