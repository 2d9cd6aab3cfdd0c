#include <algorithm>
#include <climits>

#include <zlib.h>

#include <terminal/images/kitty_limits.h>
#include <terminal/images/kitty_zlib.h>

namespace brisel {

namespace {

// The inflater's state, ended on every path.
class Inflater {
public:
    Inflater() { ok_ = inflateInit(&stream_) == Z_OK; }
    ~Inflater() {
        if (ok_) {
            inflateEnd(&stream_);
        }
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    bool ok() const { return ok_; }
    z_stream& stream() { return stream_; }

private:
    z_stream stream_{};
    bool ok_ = false;
};

} // namespace

std::optional<Bytes> inflateZlib(ByteSpan compressed, std::size_t maximumBytes,
                                 std::size_t sizeHint) {
    Inflater inflater;
    if (!inflater.ok()) {
        return std::nullopt;
    }
    z_stream& z = inflater.stream();
    Bytes out;
    // One byte past the bound tells an oversized stream from one that fills it exactly.
    const std::size_t ceiling = maximumBytes + 1;
    out.resize(std::min(ceiling, std::max(sizeHint + 1, kitty::inflateBlock)));
    std::size_t produced = 0;
    const std::uint8_t* input = compressed.data();
    std::size_t remaining = compressed.size();
    for (;;) {
        if (z.avail_in == 0 && remaining > 0) {
            const std::size_t take = std::min<std::size_t>(remaining, UINT_MAX);
            z.next_in = const_cast<Bytef*>(input);
            z.avail_in = static_cast<uInt>(take);
            input += take;
            remaining -= take;
        }
        if (produced == out.size()) {
            if (out.size() >= ceiling) {
                return std::nullopt;
            }
            out.resize(
                std::min(ceiling, std::max(out.size() * 2, out.size() + kitty::inflateBlock)));
        }
        const std::size_t room = std::min<std::size_t>(out.size() - produced, UINT_MAX);
        z.next_out = out.data() + produced;
        z.avail_out = static_cast<uInt>(room);
        const int status = inflate(&z, Z_NO_FLUSH);
        produced += room - z.avail_out;
        if (status == Z_STREAM_END) {
            break;
        }
        if (status == Z_BUF_ERROR && z.avail_out > 0 && z.avail_in == 0 && remaining == 0) {
            return std::nullopt; // truncated: no more input will come
        }
        if (status != Z_OK && status != Z_BUF_ERROR) {
            return std::nullopt;
        }
        if (produced > maximumBytes) {
            return std::nullopt;
        }
    }
    if (produced > maximumBytes) {
        return std::nullopt;
    }
    out.resize(produced);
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
