#pragma once
// Viewport datagrams as a Nerim server sends them on the QUIC datagram flow: whole updates
// (datagram version 2) and the fragments of one transfer (version 3), with the faults a client
// must survive. Pure builders; the test server's sendDatagram sends them.
// Threads: any; the builders share no state.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nerim/terminal/v2/state.pb.h>
#include <nerim/v1/terminal_viewport.pb.h>

namespace nerim::test {

// The transfer label both ends put first in a fragment's transfer identity.
inline constexpr std::string_view viewportTransferLabel = "nerim-viewport-v3";

// What is wrong with the content of an update.
enum class DatagramFault {
    none,
    wrongEpoch,            // the diff names another epoch than its base's
    missingBaseGeneration, // the diff's base is the generation just below the target, which
                           // the client never received (the base must be older than that)
};

// The update from `base` to `target`, two viewport-only states of one terminal and one size:
// the target's metadata without rows, sparse rows, and one whole-row patch per row of either
// screen that differs. Throws std::logic_error when the states do not fit together.
[[nodiscard]] v1::TerminalViewportDatagram
viewportDatagram(const std::string& terminalID, const std::string& attachmentID,
                 const terminal::v2::State& base, const terminal::v2::State& target,
                 DatagramFault fault = DatagramFault::none);

// What goes wrong with the fragments of a transfer on the way.
enum class FragmentFault {
    none,
    outOfOrder, // sent last fragment first
    incomplete, // the last fragment is never sent, so the transfer expires at the client
};

struct FragmentPlan {
    v1::TerminalViewportFragmentEncoding encoding = v1::TERMINAL_VIEWPORT_FRAGMENT_ENCODING_RAW;
    // Number of fragments (1 to 128); 0: as few as keep each under `fragmentBytes`.
    std::uint32_t count = 0;
    // Below what a QUIC datagram on loopback carries once the envelope is added.
    std::size_t fragmentBytes = 900;
    FragmentFault fault = FragmentFault::none;
};

// The datagrams of one transfer of `payload` (a whole update), in sending order.
[[nodiscard]] std::vector<v1::TerminalViewportDatagram>
fragmentDatagram(const v1::TerminalViewportDatagram& payload, const FragmentPlan& plan = {});

} // namespace nerim::test
