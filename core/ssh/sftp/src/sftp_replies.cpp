/*
 * Turns raw reply packets into typed values, reading each field in wire order through an
 * SFTPReader. The header parser splits off the type and request id, and the body it leaves is what
 * the status and name parsers take. Directory entries reuse the attribute parser, which must
 * consume its whole block so that the next entry starts at the right byte.
 */
#include <core/ssh/sftp/nerim_sftp_error.h>
#include <core/ssh/sftp/sftp_replies.h>
#include <core/ssh/sftp/sftp_wire.h>

namespace nerim {
namespace {

constexpr std::uint32_t sizeFlag = 0x00000001;
constexpr std::uint32_t ownerFlag = 0x00000002;
constexpr std::uint32_t permissionsFlag = 0x00000004;
constexpr std::uint32_t timesFlag = 0x00000008;
constexpr std::uint32_t extendedFlag = 0x80000000;

NerimRemoteFileKind kindOf(std::uint32_t permissions) {
    // The top four bits are one value, not separate flags, so they are compared together: 0x41ED
    // gives 0x4000, a directory, while 0xC000 falls to other although it contains the 0x4000 bit.
    switch (permissions & 0xF000) {
    case 0x4000:
        return NerimRemoteFileKind::directory;
    case 0x8000:
        return NerimRemoteFileKind::regular;
    case 0xA000:
        return NerimRemoteFileKind::symbolicLink;
    default:
        return NerimRemoteFileKind::other;
    }
}

} // namespace

SFTPAttributes parseSFTPAttributes(SFTPReader& reader) {
    SFTPAttributes attributes;
    const auto flags = reader.readUInt32();
    if (flags & sizeFlag) {
        attributes.size = reader.readUInt64();
        attributes.hasSize = true;
    }
    if (flags & ownerFlag) {
        // The user and group ids, read only to get past them.
        reader.readUInt32();
        reader.readUInt32();
    }
    if (flags & permissionsFlag) {
        attributes.mode = reader.readUInt32();
    }
    if (flags & timesFlag) {
        // The access time comes first and is dropped.
        reader.readUInt32();
        attributes.modifiedAt = static_cast<double>(reader.readUInt32());
    }
    if (flags & extendedFlag) {
        // Each pair needs at least 8 bytes, so a huge count ends at the reply's end.
        const auto count = reader.readUInt32();
        for (std::uint32_t i = 0; i < count; ++i) {
            reader.skipBytes();
            reader.skipBytes();
        }
    }
    // Without permissions in the block the mode is still 0, so the kind is other.
    attributes.kind = kindOf(attributes.mode);
    return attributes;
}

SFTPReplyHeader parseSFTPReplyHeader(std::string_view packet) {
    SFTPReader reader(packet);
    SFTPReplyHeader header;
    header.type = reader.readByte();
    header.id = reader.readUInt32();
    header.body = reader.rest();
    return header;
}

SFTPStatus parseSFTPStatus(std::string_view body) {
    SFTPReader reader(body);
    SFTPStatus status;
    // Outside the try, so that a missing code still throws while a cut message does not.
    status.code = reader.readUInt32();
    try {
        status.message = reader.readString();
    } catch (const NerimSFTPError&) {
        status.message.clear(); // a cut message is an empty one
    }
    return status;
}

std::uint32_t parseSFTPVersion(std::string_view packet) {
    SFTPReader reader(packet);
    if (packet.empty() || reader.readByte() != sftp_message::version) {
        throw NerimSFTPError::invalidResponse();
    }
    return reader.readUInt32();
}

std::vector<NerimRemoteFile> parseSFTPNames(std::string_view body) {
    SFTPReader reader(body);
    const auto count = reader.readUInt32();
    std::vector<NerimRemoteFile> entries;
    // A name takes at least 12 bytes, so the count cannot reserve more than the reply holds.
    entries.reserve(std::min<std::size_t>(count, reader.remaining() / 12));
    for (std::uint32_t i = 0; i < count; ++i) {
        auto name = reader.readBytes();
        reader.skipBytes(); // the long name
        // Parsed before the name is checked, since the attributes of a skipped entry still have to
        // be consumed.
        const auto attributes = parseSFTPAttributes(reader);
        if (name == "." || name == "..") {
            continue;
        }
        NerimRemoteFile entry;
        entry.path = name;
        entry.nameBytes = std::move(name);
        entry.kind = attributes.kind;
        entry.size = attributes.size;
        entry.mode = attributes.mode;
        entry.modifiedAt = attributes.modifiedAt;
        entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace nerim
