#pragma once
// A port on 127.0.0.1 that was free a moment ago, for peers that cannot be told to pick their
// own (sshd, gtlsserver). Another program may take it before the peer binds; the callers retry.
#include <cstdint>

namespace nerim::test {

enum class LoopbackProtocol { tcp, udp };

[[nodiscard]] std::uint16_t freeLoopbackPort(LoopbackProtocol protocol);

} // namespace nerim::test
