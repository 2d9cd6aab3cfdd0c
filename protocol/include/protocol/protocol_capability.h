#pragma once

#include <string_view>

namespace nerim {

// The names of the optional features that the two ends negotiate, each with its own version.
namespace NerimProtocolCapability {

inline constexpr std::string_view legacyAnsiSnapshot = "terminal.legacy_ansi_snapshot";
inline constexpr std::string_view semanticState = "terminal.semantic_state";
inline constexpr std::string_view historyPaging = "terminal.history_paging";
inline constexpr std::string_view datagramState = "terminal.datagram_state";
inline constexpr std::string_view stateAck = "terminal.state_ack";
inline constexpr std::string_view semanticDiff = "terminal.semantic_diff";
inline constexpr std::string_view clipboardWrite = "terminal.clipboard_write";
inline constexpr std::string_view sessionObjects = "session.objects";
inline constexpr std::string_view inputResume = "terminal.input_resume";
inline constexpr std::string_view inputLease = "terminal.input_lease";
inline constexpr std::string_view payloadZstd = "payload.zstd";
inline constexpr std::string_view forwardTcp = "forward.tcp";
inline constexpr std::string_view transportStreamChannels = "transport.stream_channels";

// 1 to 64 bytes, each a lower-case ASCII letter, a digit, "_" or ".".
[[nodiscard]] bool isValidName(std::string_view name) noexcept;

} // namespace NerimProtocolCapability

} // namespace nerim
