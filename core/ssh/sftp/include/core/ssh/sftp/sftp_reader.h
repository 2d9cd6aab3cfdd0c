#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nerim {

// A read cursor over one reply. Each read advances past what it read; a read that would pass
// the end throws NerimSFTPError::invalidResponse and leaves the cursor where it was. Bytes
// behind the last field read are ignored. The bytes must outlive the reader.
class SFTPReader {
public:
    explicit SFTPReader(std::string_view bytes) : bytes_(bytes) {}

    std::uint8_t readByte();
    std::uint32_t readUInt32();
    std::uint64_t readUInt64();
    // A uint32 length, then that many bytes.
    std::string readBytes();
    // As readBytes, decoded as UTF-8 with ill-formed parts replaced by U+FFFD.
    std::string readString();
    // Skips a string field without copying it.
    void skipBytes();

    std::size_t remaining() const { return bytes_.size() - offset_; }
    // What is left behind the cursor.
    std::string_view rest() const { return bytes_.substr(offset_); }

private:
    std::string_view take(std::size_t count);

    std::string_view bytes_;
    std::size_t offset_ = 0;
};

} // namespace nerim
