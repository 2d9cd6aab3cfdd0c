#pragma once

#include <QColor>
#include <string_view>

#include <core/client/nerim_remote_file_records.h>

namespace nerim {

// The symbol of a tree row's icon: by kind, and for a regular file by its name's extension
// (lower-cased; the text after the last dot, none for a leading or trailing dot).
std::string_view remoteFileIconName(const NerimRemoteFile& file);

// The system red of removals, conflicts and destructive entries.
QColor remoteSystemRed();

// The colour of a Git status letter: "A" and "?" green, "D" and "U" red, any other amber.
QColor remoteGitBadgeColor(std::string_view badge);

} // namespace nerim
