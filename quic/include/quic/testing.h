#pragma once

#include <functional>
#include <string>
#include <vector>

// Test controls of the QUIC library: part of the runtime's configuration, set through one
// entry that the C interface does not export. The application never sets them, so the runtime
// keeps the defaults.
namespace nerim::quic::testing {

// Answers name lookups with the given address literals, in order, instead of the system
// resolver; an empty answer falls back to the resolver. It runs on a lookup thread and may
// block.
using TestLookup = std::function<std::vector<std::string>(const std::string& host)>;

struct RuntimeTestOptions {
    // Scales the library's fixed durations (the 10 s connect deadline, the 60 s claim window,
    // the 30 s idle timeout, the 5 s keep-alive, the 2 s and 250 ms dialling times, the stop
    // and release waits) so tests exercise them in milliseconds. Greater than 0.
    double time_scale = 1.0;
    // The unidirectional streams the peer may open. An HTTP/3 server such as gtlsserver
    // refuses a client that allows fewer than 3; the library ignores such streams.
    unsigned peer_unidirectional_streams = 0;
    // Empty: the system resolver only.
    TestLookup lookup;
    // Off: packets leave as soon as the congestion window allows, unpaced; the peer a paced
    // connect is measured against.
    bool pacing = true;
    // Off: UDP segmentation offload is not used on send nor receive (one datagram per
    // message), as on a kernel that does not offer it.
    bool segmentation_offload = true;
};

// Replaces the runtime's test options and returns the ones in force before. A connect takes
// the options in force when it starts and keeps them for its whole life, so a change never
// reaches a connection halfway.
RuntimeTestOptions configure_runtime(RuntimeTestOptions options);

} // namespace nerim::quic::testing
