#pragma once

#include <cstddef>
#include <cstdint>

namespace nerim {

// The bounds of the semantic terminal state. The first four are the protocol's own; the rest
// keep a hostile or broken server from handing the replica, the state renderer and the
// emulator's import a state that would exhaust or crash them.
namespace NerimTerminalStateV2Limits {

// Included rows of one screen of a state; also the diff applier's bound for one screen.
inline constexpr std::size_t maximumIncludedRowsPerScreen = 4096;
// Encoded (uncompressed) size of a state and of a history page.
inline constexpr std::size_t maximumEncodedStateBytes = 8'388'608;
inline constexpr std::size_t maximumEncodedHistoryPageBytes = 4'194'304;
// Rows that one history request may ask for, and so the rows of one history page.
inline constexpr std::uint32_t maximumHistoryRequestRows = 512;
inline constexpr std::size_t maximumHistoryPageRows = maximumHistoryRequestRows;

inline constexpr std::size_t epochBytes = 16;
inline constexpr std::size_t indexedPaletteColors = 256;
inline constexpr std::uint32_t maximumRGB = 0xFF'FFFF;

// Screen size: far beyond any real display, small enough that every per-row and per-column
// structure built from a state stays small.
inline constexpr std::uint32_t maximumRows = 1000;
inline constexpr std::uint32_t maximumColumns = 2000;

} // namespace NerimTerminalStateV2Limits

} // namespace nerim
