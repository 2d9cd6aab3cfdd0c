#pragma once

#include <string_view>

namespace brisel::BriselBuildInfo {

/// The source branch the terminal package was built from.
std::string_view branch();
/// The source revision, 40 lowercase hexadecimal digits.
std::string_view commit();
/// The first 12 characters of the revision.
std::string_view shortCommit();

} // namespace brisel::BriselBuildInfo
