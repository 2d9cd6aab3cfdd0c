#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nerim/v1/terminal_stream.pb.h>

#include <support/nerim_test_server.h>

namespace nerim::test {

// The fields every chunk kind shares (state, diff and history page chunks).
struct ChunkFields {
    std::string transferID;
    std::uint32_t index = 0;
    std::uint32_t count = 0;
    std::uint32_t totalSize = 0;
    std::string sha256;
    std::string data;
    v1::PayloadEncoding encoding = v1::PAYLOAD_ENCODING_NONE;
    std::uint32_t uncompressedSize = 0;
};

enum class Compression { allowed, never };

// Cuts an encoded message into the chunks of one transfer (compressed first when the options
// and `compression` allow), in the order they are to be sent, with the options' fault.
std::vector<ChunkFields> cutIntoChunks(std::string_view message, const TransferOptions& options,
                                       Compression compression);

// The chunk as the event it travels in.
v1::TerminalEvent stateChunkEvent(const ChunkFields& fields);
v1::TerminalEvent diffChunkEvent(const ChunkFields& fields);
v1::TerminalEvent historyChunkEvent(const ChunkFields& fields);

std::string randomBytes(std::size_t count);

} // namespace nerim::test
