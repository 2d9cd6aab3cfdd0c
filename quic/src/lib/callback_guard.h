#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include <nerim_quic.h>

namespace nerim::quic {

// The (context, callback) of one accepted call. Completing it calls the callback
// once; dropping it uncompleted reports -2 "operation cancelled", so every call
// reports exactly once. Thread: any, one at a time.
class CallbackGuard {
public:
    CallbackGuard(void* context, NerimQuicCallback callback)
        : context_(context), callback_(callback) {}
    CallbackGuard(CallbackGuard&& other) noexcept;
    CallbackGuard& operator=(CallbackGuard&&) = delete;
    CallbackGuard(const CallbackGuard&) = delete;
    ~CallbackGuard();

    void complete(std::int32_t code, std::uint64_t value, std::span<const std::uint8_t> data);
    void fail(std::int32_t code, std::string_view text);

private:
    void* context_;
    NerimQuicCallback callback_;
};

// Reports a refusal on the calling thread.
void refuse(void* context, NerimQuicCallback callback, std::int32_t code, std::string_view text);

} // namespace nerim::quic
