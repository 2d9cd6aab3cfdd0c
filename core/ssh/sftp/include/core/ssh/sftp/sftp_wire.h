#pragma once
// The SFTP version 3 wire format: message numbers, field encoders and packet framing.

#include <cstdint>
#include <string>
#include <string_view>

namespace nerim {

namespace sftp_message {
inline constexpr std::uint8_t init = 1;
inline constexpr std::uint8_t version = 2;
inline constexpr std::uint8_t open = 3;
inline constexpr std::uint8_t close = 4;
inline constexpr std::uint8_t read = 5;
inline constexpr std::uint8_t write = 6;
inline constexpr std::uint8_t fstat = 8;
inline constexpr std::uint8_t opendir = 11;
inline constexpr std::uint8_t readdir = 12;
inline constexpr std::uint8_t remove = 13;
inline constexpr std::uint8_t mkdir = 14;
inline constexpr std::uint8_t rmdir = 15;
inline constexpr std::uint8_t stat = 17;
inline constexpr std::uint8_t rename = 18;
inline constexpr std::uint8_t status = 101;
inline constexpr std::uint8_t handle = 102;
inline constexpr std::uint8_t data = 103;
inline constexpr std::uint8_t name = 104;
inline constexpr std::uint8_t attrs = 105;
} // namespace sftp_message

namespace sftp_open_flags {
inline constexpr std::uint32_t read = 0x01;
inline constexpr std::uint32_t write = 0x02;
inline constexpr std::uint32_t create = 0x08;
inline constexpr std::uint32_t truncate = 0x10;
inline constexpr std::uint32_t exclusive = 0x20;
} // namespace sftp_open_flags

namespace sftp_status {
inline constexpr std::uint32_t ok = 0;
inline constexpr std::uint32_t endOfFile = 1;
inline constexpr std::uint32_t noSuchFile = 2;
} // namespace sftp_status

// The largest inbound packet length (type byte and payload) taken.
inline constexpr std::uint32_t sftpMaximumPacketLength = 0x1000000;

void appendSFTPUInt32(std::string& payload, std::uint32_t value);
void appendSFTPUInt64(std::string& payload, std::uint64_t value);
// A uint32 length, then the bytes as they are. Throws std::length_error past 32 bits.
void appendSFTPString(std::string& payload, std::string_view bytes);
// ATTRS without any field: flags 0.
void appendSFTPEmptyAttributes(std::string& payload);

// One whole packet: length (type byte and payload) big-endian, type, payload, in one buffer of
// exactly that size. Throws std::length_error when the length does not fit in 32 bits.
std::string frameSFTPPacket(std::uint8_t type, std::string_view payload);

} // namespace nerim
