#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <nerim/v1/handshake.pb.h>
#include <nerim/v1/request.pb.h>

namespace nerim {

// The hello that opens every request stream once "transport.stream_channels" version 1 is
// negotiated. Pure functions: safe on any thread.
namespace NerimStreamHello {

inline constexpr std::uint32_t version = 1;
inline constexpr std::size_t maximumIdentityBytes = 128;

struct Channel {
    v1::StreamChannelKind kind = v1::STREAM_CHANNEL_KIND_UNSPECIFIED;
    std::string handle;
};

// The kind of stream a request opens and the object it is bound to.
[[nodiscard]] Channel channelFor(const v1::Request& request);

// The hello for `request` on a connection with stream epoch `epoch`. Throws NerimProtocolError
// unexpectedMessage "stream channel epoch is missing" or "invalid stream channel identity";
// no stream may be opened then.
[[nodiscard]] v1::StreamHello make(const v1::Request& request, std::uint64_t epoch);

} // namespace NerimStreamHello

} // namespace nerim
