#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <core/client/nerim_remote_file_records.h>
#include <ui/files/text/nerim_remote_text_document.h>

namespace nerim {

struct NerimDecodedText {
    std::shared_ptr<const NerimRemoteTextLines> lines;
    std::string encodingName; // "UTF-8 with BOM", "UTF-16 LE", "UTF-16 BE" or "UTF-8"
};

// Decodes a file's bytes by their byte order mark (UTF-8, UTF-16 LE or BE), else as UTF-8
// when no byte is zero; strictly: an ill-formed sequence, an odd UTF-16 byte count or an
// unpaired surrogate throws NerimRemoteTextCacheError(unsupportedEncoding). Pure; any thread.
NerimDecodedText decodeRemoteText(std::string_view bytes);

// The version of a file reached over SFTP: the SHA-256 of its size (64-bit big-endian) and the
// bit pattern of its modification time (a double, big-endian), 32 bytes.
std::string sftpFileVersion(const NerimRemoteFile& file);

} // namespace nerim
