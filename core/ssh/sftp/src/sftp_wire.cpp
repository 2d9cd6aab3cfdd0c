/*
 * Encodes outgoing SFTP fields in big-endian order by appending to the caller's string, and wraps
 * a finished payload in its packet frame. The 64-bit and string encoders build on the 32-bit one.
 */
#include <limits>
#include <stdexcept>

#include <core/ssh/sftp/sftp_wire.h>

namespace nerim {

void appendSFTPUInt32(std::string& payload, std::uint32_t value) {
    // Shifts make the result independent of the host's byte order: 258 becomes 00 00 01 02.
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    payload.append(bytes, sizeof bytes);
}

void appendSFTPUInt64(std::string& payload, std::uint64_t value) {
    appendSFTPUInt32(payload, static_cast<std::uint32_t>(value >> 32));
    appendSFTPUInt32(payload, static_cast<std::uint32_t>(value));
}

void appendSFTPString(std::string& payload, std::string_view bytes) {
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("SFTP string longer than 4294967295 bytes");
    }
    appendSFTPUInt32(payload, static_cast<std::uint32_t>(bytes.size()));
    payload.append(bytes);
}

void appendSFTPEmptyAttributes(std::string& payload) {
    appendSFTPUInt32(payload, 0);
}

std::string frameSFTPPacket(std::uint8_t type, std::string_view payload) {
    // The type byte adds one to the length, so a payload of exactly 4294967295 bytes is already
    // too long.
    if (payload.size() >= std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("SFTP packet longer than 4294967295 bytes");
    }
    std::string packet;
    packet.reserve(4 + 1 + payload.size());
    // A 4-byte payload gives length 5 in a 9-byte packet.
    appendSFTPUInt32(packet, static_cast<std::uint32_t>(payload.size() + 1));
    packet.push_back(static_cast<char>(type));
    packet.append(payload);
    return packet;
}

} // namespace nerim
