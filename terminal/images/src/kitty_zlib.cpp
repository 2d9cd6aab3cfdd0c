/*
 * Inflates zlib data piece by piece, handing each block of output to a sink, with a cap on the
 * total. KittyInflater keeps its state between calls to feed, so a stream may be split anywhere;
 * inflateZlib wraps it for data that is complete, and decompressKittyData picks between plain and
 * compressed payloads.
 */
#include <algorithm>
#include <climits>

#include <zlib.h>

#include <terminal/images/kitty_limits.h>
#include <terminal/images/kitty_zlib.h>

namespace brisel {

// zlib's state points back at its z_stream, so the pair stays at one address.
struct KittyInflater::Stream {
    // Zeroed, because inflateInit reads the allocator fields, and null ones select zlib's own
    // allocator.
    z_stream z{};
    bool initialised = false;
};

KittyInflater::KittyInflater(std::size_t maximumBytes)
    : stream_(std::make_unique<Stream>()), maximumBytes_(maximumBytes) {
    stream_->initialised = inflateInit(&stream_->z) == Z_OK;
    failed_ = !stream_->initialised;
}

KittyInflater::~KittyInflater() {
    if (stream_->initialised) {
        inflateEnd(&stream_->z);
    }
}

// A failure is final: later calls return false at once. After the end of the stream further input
// is ignored and the result is true, so callers must ask ended() whether the data was complete.
bool KittyInflater::feed(ByteSpan compressed, const Sink& sink) {
    if (failed_) {
        return false;
    }
    z_stream& z = stream_->z;
    const std::uint8_t* input = compressed.data();
    std::size_t remaining = compressed.size();
    while (!ended_ && (remaining > 0 || z.avail_in > 0)) {
        const std::size_t wanted =
            std::clamp(produced_, kitty::smallestInflateBlock, kitty::largestInflateBlock);
        // The old block needs no copying, as the sink has already had its contents.
        if (wanted > blockSize_) {
            block_ = std::make_unique_for_overwrite<std::uint8_t[]>(wanted);
            blockSize_ = wanted;
        }
        if (z.avail_in == 0) {
            // zlib counts input in a uInt, so a larger piece is fed over several turns.
            const std::size_t take = std::min<std::size_t>(remaining, UINT_MAX);
            z.next_in = const_cast<Bytef*>(input);
            z.avail_in = static_cast<uInt>(take);
            input += take;
            remaining -= take;
        }
        z.next_out = block_.get();
        z.avail_out = static_cast<uInt>(blockSize_);
        const int status = inflate(&z, Z_NO_FLUSH);
        const std::size_t got = blockSize_ - z.avail_out;
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
            failed_ = true;
            return false;
        }
        produced_ += got;
        // The cap is tested before the sink is called, so the sink never gets a block that crosses
        // it; output of exactly maximumBytes_ passes.
        if (produced_ > maximumBytes_ || (got > 0 && !sink(ByteSpan(block_.get(), got)))) {
            failed_ = true;
            return false;
        }
        ended_ = status == Z_STREAM_END;
        if (status == Z_BUF_ERROR && got == 0) {
            break; // needs more input than this piece holds
        }
    }
    z.avail_in = 0; // the caller's bytes are not kept
    return true;
}

std::optional<Bytes> inflateZlib(ByteSpan compressed, std::size_t maximumBytes,
                                 std::size_t sizeHint) {
    KittyInflater inflater(maximumBytes);
    Bytes out;
    // The hint only reserves memory, and never more than the cap.
    out.reserve(std::min(sizeHint, maximumBytes));
    const bool ok = inflater.feed(compressed, [&out](ByteSpan block) {
        out.insert(out.end(), block.begin(), block.end());
        return true;
    });
    if (!ok || !inflater.ended()) {
        return std::nullopt;
    }
    return out;
}

std::optional<Bytes> decompressKittyData(Bytes bytes, std::optional<char> compression,
                                         std::size_t sizeHint) {
    if (!compression) {
        return bytes;
    }
    if (*compression != 'z') {
        return std::nullopt;
    }
    return inflateZlib(bytes, static_cast<std::size_t>(kitty::maximumPayloadBytes), sizeHint);
}

} // namespace brisel
