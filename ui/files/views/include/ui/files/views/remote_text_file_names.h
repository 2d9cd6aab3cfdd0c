#pragma once

#include <string>
#include <string_view>

namespace nerim {

// Whether a remote file opens in the text viewer rather than in the system preview: by its
// lower-cased name, then by its extension's known sets, then by the MIME type the extension
// names (images, video, audio, PDF and archives are not text; an unknown type is text).
// Any thread.
bool remoteIsTextFileName(std::string_view name);

// The bytes after the last "/" of a remote byte path (the whole path without one; empty after a
// trailing "/"), decoded as UTF-8 with U+FFFD for each invalid sequence. Any thread.
std::string remoteFileNameFromPath(std::string_view path);

} // namespace nerim
