/*
 * Lets an open and its cancel race from different threads: token, stream and flag change under one
 * mutex, and library calls follow after unlocking. Cancellation is final, so a stream arriving
 * later through keep is released there rather than stored.
 */
#include "stream_opening.h"

#include <utility>

namespace nerim::vessa {

void StreamOpening::start(std::uint64_t connection, void* context, NerimQuicCallback callback) {
    const std::uint64_t token = nerim_quic_open_stream(connection, context, callback);
    bool alreadyCancelled = false;
    {
        std::lock_guard lock(mutex_);
        token_ = token;
        alreadyCancelled = cancelled_;
    }
    if (alreadyCancelled) {
        nerim_quic_cancel_open(token);
    }
}

bool StreamOpening::keep(std::uint64_t stream) {
    {
        std::lock_guard lock(mutex_);
        if (!cancelled_) {
            stream_ = stream;
            return true;
        }
    }
    nerim_quic_release_stream(stream);
    return false;
}

std::optional<std::uint64_t> StreamOpening::take() {
    std::lock_guard lock(mutex_);
    if (cancelled_) {
        return std::nullopt;
    }
    // Leaving 0 behind moves ownership to the caller: a cancel after this finds no stream here, so
    // it is not released twice.
    return std::exchange(stream_, 0);
}

void StreamOpening::cancel() {
    std::uint64_t pending = 0;
    std::uint64_t taken = 0;
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        pending = token_;
        taken = std::exchange(stream_, 0);
    }
    completion_->cancel();
    nerim_quic_cancel_open(pending);
    nerim_quic_release_stream(taken);
}

} // namespace nerim::vessa
