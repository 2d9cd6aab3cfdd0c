/*
 * Decodes big-endian SFTP fields from a borrowed view. The reads all go through take(), which
 * checks the bounds and moves the cursor; fields with a length prefix put the cursor back
 * themselves when their content is cut short.
 */
#include <core/client/utf8_lossy.h>
#include <core/ssh/sftp/nerim_sftp_error.h>
#include <core/ssh/sftp/sftp_reader.h>

namespace nerim {

std::string_view SFTPReader::take(std::size_t count) {
    if (count > remaining()) {
        throw NerimSFTPError::invalidResponse();
    }
    const auto taken = bytes_.substr(offset_, count);
    offset_ += count;
    return taken;
}

std::uint8_t SFTPReader::readByte() {
    return static_cast<std::uint8_t>(take(1)[0]);
}

std::uint32_t SFTPReader::readUInt32() {
    const auto bytes = take(4);
    std::uint32_t value = 0;
    for (char byte : bytes) {
        value = (value << 8) | static_cast<std::uint8_t>(byte);
    }
    return value;
}

std::uint64_t SFTPReader::readUInt64() {
    // Read in its own statement, because the operands of | have no fixed order and the high half
    // must come first.
    const std::uint64_t high = readUInt32();
    return (high << 32) | readUInt32();
}

std::string SFTPReader::readBytes() {
    const auto start = offset_;
    const auto length = readUInt32();
    if (length > remaining()) {
        // The length is already consumed here: with length 10 and 3 bytes left, the cursor goes
        // back by 4 to the prefix.
        offset_ = start;
        throw NerimSFTPError::invalidResponse();
    }
    return std::string(take(length));
}

std::string SFTPReader::readString() {
    return decodeUTF8Lossy(readBytes());
}

void SFTPReader::skipBytes() {
    const auto start = offset_;
    const auto length = readUInt32();
    if (length > remaining()) {
        offset_ = start;
        throw NerimSFTPError::invalidResponse();
    }
    take(length);
}

} // namespace nerim
