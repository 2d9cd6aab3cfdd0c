/*
 * Cuts length-prefixed packets out of a growing buffer and keeps the unfinished tail for the next
 * call.
 */
#include <core/ssh/sftp/sftp_packet_cutter.h>
#include <core/ssh/sftp/sftp_wire.h>

namespace nerim {

bool SFTPPacketCutter::feed(std::string_view bytes,
                            const std::function<void(std::string packet)>& onPacket) {
    if (broken_) {
        return false;
    }
    buffer_.append(bytes);
    std::size_t start = 0;
    while (buffer_.size() - start >= 4) {
        std::uint32_t length = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            length = (length << 8) | static_cast<std::uint8_t>(buffer_[start + i]);
        }
        if (length == 0 || length > sftpMaximumPacketLength) {
            broken_ = true;
            buffer_.clear();
            return false;
        }
        // Bytes 00 00 00 05 give length 5; with only 3 bytes behind them the loop stops and keeps
        // all 7.
        if (buffer_.size() - start - 4 < length) {
            break;
        }
        onPacket(buffer_.substr(start + 4, length));
        start += 4 + length;
    }
    // Erased once after the loop, so a run of packets shifts the tail only once.
    buffer_.erase(0, start);
    return true;
}

} // namespace nerim
