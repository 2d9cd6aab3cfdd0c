// A server's SFTP byte stream is outside input: cut into packets in pieces of any size, every
// packet must either decode as each reply kind or fail with the invalid-response error, and no
// decoder may read past its packet. The first byte picks the piece size.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <core/ssh/sftp/nerim_sftp_error.h>
#include <core/ssh/sftp/sftp_packet_cutter.h>
#include <core/ssh/sftp/sftp_replies.h>

namespace {

template <class F>
void decode(F decoder) {
    try {
        decoder();
    } catch (const nerim::NerimSFTPError& error) {
        if (error.kind() != nerim::NerimSFTPError::Kind::invalidResponse) {
            std::abort();
        }
    }
}

void decodeAll(const std::string& packet) {
    decode([&] { (void)nerim::parseSFTPVersion(packet); });
    decode([&] {
        const auto header = nerim::parseSFTPReplyHeader(packet);
        decode([&] { (void)nerim::parseSFTPStatus(header.body); });
        decode([&] { (void)nerim::parseSFTPNames(header.body); });
        decode([&] {
            nerim::SFTPReader reader(header.body);
            (void)nerim::parseSFTPAttributes(reader);
            if (reader.remaining() > header.body.size()) {
                std::abort();
            }
        });
        decode([&] {
            nerim::SFTPReader reader(header.body);
            (void)reader.readBytes();
        });
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t piece = 1 + data[0] % 64;
    const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
    nerim::SFTPPacketCutter cutter;
    std::size_t cut = 0;
    auto onPacket = [&](std::string packet) {
        if (packet.empty() || packet.size() > stream.size()) {
            std::abort();
        }
        cut += packet.size() + 4;
        decodeAll(packet);
    };
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        if (!cutter.feed(stream.substr(at, piece), onPacket)) {
            break;
        }
    }
    if (cut > stream.size()) {
        std::abort();
    }
    return 0;
}
