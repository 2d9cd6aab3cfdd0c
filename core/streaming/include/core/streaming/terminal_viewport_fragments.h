#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nerim/v1/terminal_viewport.pb.h>

#include <core/platform/clock.h>

namespace nerim::NerimTerminalViewportFragments {

// The fixed 17-character label both ends put first in the transfer identity.
inline constexpr std::string_view transferLabel = "nerim-viewport-v3";
static_assert(transferLabel.size() == 17);

inline constexpr std::int64_t maximumFragments = 128;
inline constexpr std::chrono::milliseconds reassemblyTimeout{100};

// The header every fragment of one transfer repeats.
struct Metadata {
    std::string terminalID;
    std::string attachmentID;
    std::string epoch;
    std::uint64_t base = 0;
    std::uint64_t target = 0;
    std::string transferID;
    std::int64_t count = 0;
    std::int64_t encodedLength = 0;
    std::int64_t rawLength = 0;
    v1::TerminalViewportFragmentEncoding encoding = v1::TERMINAL_VIEWPORT_FRAGMENT_ENCODING_RAW;
    std::string digest;

    friend bool operator==(const Metadata&, const Metadata&) = default;
};

struct Fragment {
    Metadata metadata;
    std::int64_t index = 0;
    std::int64_t lower = 0; // [lower, upper) of the encoded payload
    std::int64_t upper = 0;
    std::string data;
};

// The first 16 bytes of SHA-256 over the label, the digest and the four header words.
[[nodiscard]] std::string transferIdentity(std::string_view digest, std::uint32_t encoding,
                                           std::uint32_t totalEncoded, std::uint32_t rawLength,
                                           std::uint32_t count);

// The fragment a datagram carries, or nothing when any check fails. Never throws.
[[nodiscard]] std::optional<Fragment> parseFragment(const v1::TerminalViewportDatagram& datagram);

// One transfer being collected. Owned by the datagram router's actor.
class Assembly {
public:
    // Allocates the encoded length, which parseFragment has bounded to 32,766 bytes.
    Assembly(Metadata metadata, ContinuousInstant created);

    const Metadata& metadata() const noexcept { return metadata_; }
    ContinuousInstant deadline() const noexcept { return deadline_; }
    std::int64_t received() const noexcept { return received_; }
    bool isComplete() const noexcept { return received_ == metadata_.count; }

    // True when the fragment is now part of the transfer (new, or an identical repeat).
    bool insert(const Fragment& fragment);

    // The payload datagram; throws NerimProtocolError (unexpectedMessage),
    // NerimPayloadCompressionError or NerimTerminalPayloadDecodingError.
    [[nodiscard]] v1::TerminalViewportDatagram assemble();

private:
    Metadata metadata_;
    ContinuousInstant deadline_;
    std::string bytes_;
    std::uint64_t lower_ = 0;
    std::uint64_t upper_ = 0;
    std::int64_t received_ = 0;
};

} // namespace nerim::NerimTerminalViewportFragments
