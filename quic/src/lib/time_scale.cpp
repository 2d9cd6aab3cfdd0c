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

Clock::duration scaled(Clock::duration duration) {
    return std::chrono::duration_cast<Clock::duration>(duration * test_time_scale());
}

} // namespace nerim::quic
