#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace nerim {

// How a host is reached.
enum class NerimHostProtocol { nerim, ssh };

inline constexpr std::array allHostProtocols{NerimHostProtocol::nerim, NerimHostProtocol::ssh};

// "nerim" or "ssh".
std::string_view rawValue(NerimHostProtocol protocol);
// Exactly the two raw values, case-sensitive.
std::optional<NerimHostProtocol> hostProtocolFromRawValue(std::string_view raw);
// "Nerim" or "SSH", the same in every language.
std::string_view displayName(NerimHostProtocol protocol);
// 4433 or 22.
std::uint16_t defaultPort(NerimHostProtocol protocol);

} // namespace nerim
