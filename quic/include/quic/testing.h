#pragma once

#include <functional>
#include <string>
#include <vector>

// Test-only controls of the QUIC library; not part of the C interface.
namespace nerim::quic {

// Scales the library's fixed durations (the 10 s connect deadline, the 60 s claim
// window, the 30 s idle timeout, the 5 s keep-alive, the 2 s and 250 ms dialling
// times, the release wait) so tests exercise them in milliseconds. 1.0 otherwise.
void set_test_time_scale(double factor);
double test_time_scale();

// The unidirectional streams the peer may open (0 outside tests). An HTTP/3
// server such as gtlsserver refuses a client that allows fewer than 3, so the
// interoperability test raises it; the library ignores such streams.
void set_test_peer_unidirectional_streams(unsigned count);
unsigned test_peer_unidirectional_streams();

// Answers name lookups with the given address literals, in order, instead of the
// system resolver; an empty answer falls back to the resolver. The function runs
// on a lookup thread and may block. Pass nullptr to remove it.
using TestLookup = std::function<std::vector<std::string>(const std::string& host)>;
void set_test_lookup(TestLookup lookup);

} // namespace nerim::quic
