#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include <nerim_quic.h>

#include "vessa_operation.h"

namespace nerim::vessa {

// A stream open whose wait may be given up: the pending open's token and the stream once it
// came, so a cancel gives up the open, or releases the stream, also one that comes later.
// Thread safety: lock-guarded; any thread. The lock is never held while the library is called
// or the wait is resumed.
class StreamOpening {
public:
    const std::shared_ptr<Completion>& completion() const { return completion_; }

    // Asks the library for a stream; `context` and `callback` are the open's. A cancel that came
    // before the open's token was known gives the open up here.
    void start(std::uint64_t connection, void* context, NerimQuicCallback callback);
    // Keeps the stream the open delivered; false when the opening was cancelled, and then the
    // stream has gone back to the library.
    [[nodiscard]] bool keep(std::uint64_t stream);
    // The stream kept, handed over (0 when none is left); nothing when the opening was cancelled.
    [[nodiscard]] std::optional<std::uint64_t> take();
    // The wait hears of the cancel first, so the library's answer to the cancel cannot end it
    // with another error; then the open is given up and a kept stream released.
    void cancel();

private:
    std::shared_ptr<Completion> completion_ = Completion::make();
    std::mutex mutex_;
    std::uint64_t token_ = 0;
    std::uint64_t stream_ = 0;
    bool cancelled_ = false;
};

} // namespace nerim::vessa
