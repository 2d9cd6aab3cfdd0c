/*
 * Validates the pieces of a viewport diff that was sent as several datagrams and puts the diff
 * back together. parseFragment turns a datagram into a Fragment with its byte range, or into
 * nothing if a check fails. Assembly takes fragments with equal metadata in any order, writes each
 * into its place in one buffer, and assemble turns the full buffer into the inner datagram. insert
 * relies on the index, range and data size that parseFragment has checked and does not test them
 * again.
 */
#include <core/streaming/terminal_state_chunk_error.h>
#include <core/streaming/terminal_viewport_fragments.h>
#include <protocol/message_codec.h>
#include <protocol/nerim_protocol_error.h>
#include <protocol/payload_compressor.h>
#include <protocol/sha256.h>

namespace nerim::NerimTerminalViewportFragments {

namespace {

// Writes four bytes, highest first, whatever the value: 258 becomes 00 00 01 02. The fixed width
// keeps neighbouring numbers in the hashed input from running together.
void appendBigEndian(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

bool isKnownEncoding(int encoding) {
    return encoding == v1::TERMINAL_VIEWPORT_FRAGMENT_ENCODING_RAW ||
           encoding == v1::TERMINAL_VIEWPORT_FRAGMENT_ENCODING_ZSTD;
}

} // namespace

// Hashes the label, the digest and the four numbers, and keeps the first 16 of the 32 hash bytes.
// Field order and width are part of the identity, so changing either makes parseFragment refuse
// transfers from a peer that still uses the old form.
std::string transferIdentity(std::string_view digest, std::uint32_t encoding,
                             std::uint32_t totalEncoded, std::uint32_t rawLength,
                             std::uint32_t count) {
    std::string input(transferLabel);
    input.append(digest);
    appendBigEndian(input, encoding);
    appendBigEndian(input, totalEncoded);
    appendBigEndian(input, rawLength);
    appendBigEndian(input, count);
    return sha256(input).substr(0, 16);
}

std::optional<Fragment> parseFragment(const v1::TerminalViewportDatagram& datagram) {
    if (!datagram.has_fragment() || datagram.has_diff() || datagram.inherited_fields() != 0 ||
        datagram.sparse_rows() || datagram.primary_patches_size() != 0 ||
        datagram.alternate_patches_size() != 0) {
        return std::nullopt;
    }
    if (datagram.terminal_id().empty() || datagram.attachment_id().empty()) {
        return std::nullopt;
    }
    const auto& f = datagram.fragment();
    if (f.epoch().size() != 16 || f.transfer_id().size() != 16 || f.sha256().size() != 32) {
        return std::nullopt;
    }
    if (f.base_generation() == 0 || f.base_generation() >= f.target_generation()) {
        return std::nullopt;
    }
    if (f.raw_length() == 0 || f.total_encoded() == 0) {
        return std::nullopt;
    }
    // At least one encoded byte per fragment means no slice computed below can be empty. A count
    // of zero is also refused here, before it serves as a divisor.
    if (f.count() < 1 || f.count() > maximumFragments || f.total_encoded() < f.count()) {
        return std::nullopt;
    }
    if (f.index() >= f.count()) {
        return std::nullopt;
    }
    // Summed in 64 bits so that large lengths cannot wrap around and pass. With 30000 raw bytes,
    // 17767 encoded bytes give exactly 65534 and pass, while 17768 fail. An unencoded transfer
    // counts its length three times, so it ends at 21844 bytes.
    if (std::uint64_t{f.raw_length()} + 2 * std::uint64_t{f.total_encoded()} > 65'534) {
        return std::nullopt;
    }
    if (!isKnownEncoding(f.encoding()) ||
        (f.encoding() == v1::TERMINAL_VIEWPORT_FRAGMENT_ENCODING_RAW &&
         f.total_encoded() != f.raw_length())) {
        return std::nullopt;
    }
    if (transferIdentity(f.sha256(), static_cast<std::uint32_t>(f.encoding()), f.total_encoded(),
                         f.raw_length(), f.count()) != f.transfer_id()) {
        return std::nullopt;
    }
    // Each slice ends where the next begins, so the slices cover the buffer without gaps or
    // overlap and differ by at most one byte. 10 bytes in 3 fragments give 0-3, 3-6 and 6-10. The
    // product needs 64 bits.
    const std::uint64_t lower = std::uint64_t{f.index()} * f.total_encoded() / f.count();
    const std::uint64_t upper = (std::uint64_t{f.index()} + 1) * f.total_encoded() / f.count();
    if (f.data().size() != upper - lower) {
        return std::nullopt;
    }
    Fragment fragment;
    fragment.metadata = Metadata{datagram.terminal_id(),
                                 datagram.attachment_id(),
                                 f.epoch(),
                                 f.base_generation(),
                                 f.target_generation(),
                                 f.transfer_id(),
                                 f.count(),
                                 f.total_encoded(),
                                 f.raw_length(),
                                 f.encoding(),
                                 f.sha256()};
    fragment.index = f.index();
    fragment.lower = static_cast<std::int64_t>(lower);
    fragment.upper = static_cast<std::int64_t>(upper);
    fragment.data = f.data();
    return fragment;
}

// The buffer has its full size from the start, so fragments can arrive in any order. Its length is
// read from metadata_ because the parameter has already been moved from.
Assembly::Assembly(Metadata metadata, ContinuousInstant created)
    : metadata_(std::move(metadata)), deadline_(created + reassemblyTimeout),
      bytes_(static_cast<std::size_t>(metadata_.encodedLength), '\0') {}

// True means the fragment is now held, whether new or an identical repeat. False means it belongs
// to another transfer or contradicts bytes already held; the assembly is then unchanged.
bool Assembly::insert(const Fragment& fragment) {
    if (fragment.metadata != metadata_) {
        return false;
    }
    // Two 64-bit words record which indexes have arrived: index 70 is bit 6 of upper_.
    std::uint64_t& word = fragment.index < 64 ? lower_ : upper_;
    const std::uint64_t bit = std::uint64_t{1} << (fragment.index % 64);
    const auto offset = static_cast<std::size_t>(fragment.lower);
    // A repeat is compared, not stored, and leaves received_ alone; counting it would let assemble
    // run with a piece still absent.
    if (word & bit) {
        return std::string_view(bytes_).substr(offset, fragment.data.size()) == fragment.data;
    }
    bytes_.replace(offset, fragment.data.size(), fragment.data);
    word |= bit;
    ++received_;
    return true;
}

// Call it once: past the count check the collected bytes are moved out, so they are gone even if a
// later step throws.
v1::TerminalViewportDatagram Assembly::assemble() {
    if (received_ != metadata_.count) {
        throw NerimProtocolError::unexpectedMessage("incomplete viewport transfer");
    }
    std::string buffer = std::move(bytes_);
    bytes_.clear();
    if (!isKnownEncoding(metadata_.encoding)) {
        throw NerimProtocolError::unexpectedMessage("unknown viewport encoding");
    }
    std::string payload =
        metadata_.encoding == v1::TERMINAL_VIEWPORT_FRAGMENT_ENCODING_ZSTD
            ? NerimPayloadCompressor::decompress(buffer, metadata_.rawLength, 65'535)
            : std::move(buffer);
    // The digest covers the decompressed bytes, so this checks both the joining of the slices and
    // the decompression.
    if (static_cast<std::int64_t>(payload.size()) != metadata_.rawLength ||
        sha256(payload) != metadata_.digest) {
        throw NerimProtocolError::unexpectedMessage("viewport transfer digest mismatch");
    }
    auto datagram = NerimMessageCodec::decode<v1::TerminalViewportDatagram>(payload);
    if (!datagram) {
        throw NerimTerminalPayloadDecodingError("viewport payload could not be decoded");
    }
    // Terminal, attachment, epoch and generations are not part of the transfer identity hash, so
    // the fragments' claims are compared here with the payload that the digest covers. A payload
    // that is itself a fragment is refused.
    if (!datagram->has_diff() || datagram->has_fragment() ||
        datagram->terminal_id() != metadata_.terminalID ||
        datagram->attachment_id() != metadata_.attachmentID ||
        datagram->diff().epoch() != metadata_.epoch ||
        datagram->diff().base_generation() != metadata_.base ||
        datagram->diff().target_generation() != metadata_.target) {
        throw NerimProtocolError::unexpectedMessage("viewport transfer identity mismatch");
    }
    return std::move(*datagram);
}

} // namespace nerim::NerimTerminalViewportFragments
