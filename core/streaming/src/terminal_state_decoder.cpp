/*
 * Passes state chunks to the assembler inside an isolated coroutine.
 */
#include <core/platform/cancellation.h>
#include <core/streaming/terminal_state_decoder.h>

namespace nerim {

asio::awaitable<std::optional<SharedTerminalState>>
NerimTerminalStateDecoder::accept(v1::TerminalStateChunk chunk) {
    // The chunk is moved into the closure, so the coroutine does not depend on the caller's copy.
    auto operation =
        [this, chunk = std::move(chunk)]() -> asio::awaitable<std::optional<SharedTerminalState>> {
        co_await checkCancellation();
        co_return assembler_.accept(chunk);
    };
    return isolated(std::move(operation));
}

} // namespace nerim
