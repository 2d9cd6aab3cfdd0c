/*
 * Decodes big-endian integers, length-prefixed strings and positive multi-precision integers from
 * a byte buffer. Each read ends up in readBytes, which checks the bounds and advances the shared
 * offset, so calls must follow the field order.
 */
#include <core/identity/nerim_identity_import_error.h>
#include <core/identity/ssh_wire_reader.h>

namespace nerim {

std::uint32_t SSHWireReader::readUInt32() {
    const auto bytes = readBytes(4);
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

std::span<const std::uint8_t> SSHWireReader::readBytes(std::size_t count) {
    // Checked before offset_ moves, so an oversized count throws without advancing it.
    if (count > remaining()) {
        throw NerimIdentityImportError(NerimIdentityImportError::Kind::truncated);
    }
    const auto out = bytes_.subspan(offset_, count);
    offset_ += count;
    return out;
}

std::span<const std::uint8_t> SSHWireReader::readString() {
    return readBytes(readUInt32());
}

std::vector<std::uint8_t> SSHWireReader::readMPInt() {
    const auto value = readMPIntView();
    return {value.begin(), value.end()};
}

std::span<const std::uint8_t> SSHWireReader::readMPIntView() {
    auto value = readString();
    // A set top bit means a negative number: 80 throws, while 00 80 passes and is returned as 80.
    if (value.empty() || (value.front() & 0x80) != 0) {
        throw NerimIdentityImportError(NerimIdentityImportError::Kind::invalidKey);
    }
    while (!value.empty() && value.front() == 0) {
        value = value.subspan(1);
    }
    if (value.empty()) {
        throw NerimIdentityImportError(NerimIdentityImportError::Kind::invalidKey);
    }
    return value;
}

} // namespace nerim
