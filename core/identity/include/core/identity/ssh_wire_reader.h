#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace nerim {

// A read cursor over SSH wire data (RFC 4251 section 5). Running out of bytes
// throws NerimIdentityImportError::Kind::truncated.
// Not thread-safe; a value owned by one caller.
class SSHWireReader {
public:
    explicit SSHWireReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint32_t readUInt32();
    std::span<const std::uint8_t> readBytes(std::size_t count);
    // A uint32 length and that many bytes.
    std::span<const std::uint8_t> readString();
    // An unsigned mpint without its leading zero bytes; empty, negative or
    // zero values throw NerimIdentityImportError::Kind::invalidKey.
    std::vector<std::uint8_t> readMPInt();
    // The same, as a view into the data (for secret values that must not be copied).
    std::span<const std::uint8_t> readMPIntView();

    std::size_t offset() const noexcept { return offset_; }
    std::size_t remaining() const noexcept { return bytes_.size() - offset_; }
    bool atEnd() const noexcept { return offset_ == bytes_.size(); }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t offset_ = 0;
};

// Builds SSH wire data. Each append writes one field of RFC 4251 section 5.
template <class Buffer>
class SSHWireWriter {
public:
    explicit SSHWireWriter(Buffer& out) : out_(out) {}

    void writeUInt32(std::uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            out_.push_back(static_cast<std::uint8_t>(value >> shift));
        }
    }
    void writeRaw(std::span<const std::uint8_t> bytes) {
        out_.insert(out_.end(), bytes.begin(), bytes.end());
    }
    void writeString(std::span<const std::uint8_t> bytes) {
        writeUInt32(static_cast<std::uint32_t>(bytes.size()));
        writeRaw(bytes);
    }
    void writeString(std::string_view text) {
        writeString(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    // Unsigned big-endian magnitude to mpint: no leading zeros, one zero byte
    // in front when the top bit is set.
    void writeMPInt(std::span<const std::uint8_t> magnitude) {
        while (!magnitude.empty() && magnitude.front() == 0) {
            magnitude = magnitude.subspan(1);
        }
        const bool pad = !magnitude.empty() && (magnitude.front() & 0x80) != 0;
        writeUInt32(static_cast<std::uint32_t>(magnitude.size() + (pad ? 1 : 0)));
        if (pad) {
            out_.push_back(0);
        }
        writeRaw(magnitude);
    }

private:
    Buffer& out_;
};

} // namespace nerim
