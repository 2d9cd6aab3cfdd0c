#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <terminal/emulator/parser_types.h>

namespace brisel {

/// A zlib stream (RFC 1950) inflated piece by piece, output in blocks of at most 1 MiB.
/// Output above the bound fails as soon as it is produced, so a bomb costs no more than the
/// bound; bytes after the end marker are ignored.
class KittyInflater {
public:
    /// Takes each block; false stops the stream as failed.
    using Sink = std::function<bool(ByteSpan)>;

    explicit KittyInflater(std::size_t maximumBytes);
    ~KittyInflater();
    KittyInflater(const KittyInflater&) = delete;
    KittyInflater& operator=(const KittyInflater&) = delete;

    /// False once the stream is corrupt, too large or refused by the sink.
    bool feed(ByteSpan compressed, const Sink& sink);
    /// The end marker was reached: a stream that ends without it was truncated.
    bool ended() const { return ended_; }

private:
    struct Stream;
    std::unique_ptr<Stream> stream_;
    // Grows with the output (64 KiB up to 1 MiB), so that small images stay cheap and large
    // ones take few inflate calls. Never zeroed: inflate writes before anything reads.
    std::unique_ptr<std::uint8_t[]> block_;
    std::size_t blockSize_ = 0;
    std::size_t produced_ = 0;
    const std::size_t maximumBytes_;
    bool ended_ = false;
    bool failed_ = false;
};

/// A whole stream at once. `sizeHint` (the expected output, when known) saves regrowing.
std::optional<Bytes> inflateZlib(ByteSpan compressed, std::size_t maximumBytes,
                                 std::size_t sizeHint = 0);

/// None passes the bytes through, 'z' inflates within the payload bound, any other letter fails.
std::optional<Bytes> decompressKittyData(Bytes bytes, std::optional<char> compression,
                                         std::size_t sizeHint = 0);

} // namespace brisel
