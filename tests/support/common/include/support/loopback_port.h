#pragma once
// A port on 127.0.0.1 that was free a moment ago, for peers that cannot be told to pick their
// own (sshd, gtlsserver). It lies below the kernel's ephemeral range; another program may still
// take it before the peer binds, so callers that can check the peer's bind do.
#include <cstdint>

namespace nerim::test {

enum class LoopbackProtocol { tcp, udp };

[[nodiscard]] std::uint16_t freeLoopbackPort(LoopbackProtocol protocol);

} // namespace nerim::test
