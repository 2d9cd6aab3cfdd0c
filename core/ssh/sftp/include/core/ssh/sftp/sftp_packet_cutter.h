#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace nerim {

// Cuts an inbound SFTP byte stream into packets (type byte and payload, without the length).
// Holds at most one incomplete packet plus the bytes that came behind it.
// Thread safety: none; one owner.
class SFTPPacketCutter {
public:
    // Takes `bytes` and hands every packet they complete to `onPacket`, in order. Returns false,
    // and takes nothing more, once a length field is 0 or above 16,777,216.
    [[nodiscard]] bool feed(std::string_view bytes,
                            const std::function<void(std::string packet)>& onPacket);

    std::size_t buffered() const { return buffer_.size(); }

private:
    std::string buffer_;
    bool broken_ = false;
};

} // namespace nerim
