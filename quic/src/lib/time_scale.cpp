#include "time_scale.h"

#include <atomic>
#include <cassert>

namespace nerim::quic {

namespace {
std::atomic<double>& scale_cell() {
    static std::atomic<double> scale{1.0};
    return scale;
}
} // namespace

void set_test_time_scale(double factor) {
    assert(factor > 0.0);
    scale_cell().store(factor);
}

double test_time_scale() {
    return scale_cell().load();
}

namespace {
std::atomic<unsigned>& uni_streams_cell() {
    static std::atomic<unsigned> count{0};
    return count;
}
} // namespace

void set_test_peer_unidirectional_streams(unsigned count) {
    uni_streams_cell().store(count);
}

unsigned test_peer_unidirectional_streams() {
    return uni_streams_cell().load();
}

Clock::duration scaled(Clock::duration duration) {
    return std::chrono::duration_cast<Clock::duration>(duration * test_time_scale());
}

} // namespace nerim::quic
