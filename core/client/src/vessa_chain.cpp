#include "vessa_chain.h"

#include <utility>

#include <core/client/nerim_transport_error.h>
#include <core/platform/cancellation.h>

namespace nerim::vessa {

namespace {

// What one chain carries from callback to callback; each callback owns it until it either
// hands it to the next operation or ends the chain.
struct WriteState {
    std::shared_ptr<Completion> completion;
    std::uint64_t id = 0;
    std::shared_ptr<const std::string> bytes;
    std::size_t piece = 0;
    bool finish = false;
    std::size_t offset = 0;
    std::size_t asked = 0;
    bool finishing = false;
};

struct ReadState {
    std::shared_ptr<Completion> completion;
    std::uint64_t id = 0;
    std::size_t count = 0;
    std::size_t piece = 0;
    std::size_t asked = 0;
    std::string buffer;
    MoreBytes more;
};

void writeCallback(void* context, std::int32_t code, std::uint64_t value, const std::uint8_t* data,
                   std::size_t length);
void readCallback(void* context, std::int32_t code, std::uint64_t value, const std::uint8_t* data,
                  std::size_t length);

std::string_view textOf(const std::uint8_t* data, std::size_t length) {
    return length > 0 ? std::string_view(reinterpret_cast<const char*>(data), length)
                      : std::string_view();
}

// Starts the chain's next write, or its finish, or ends it.
void nextWrite(std::unique_ptr<WriteState> state) {
    if (state->offset < state->bytes->size()) {
        state->asked = std::min(state->bytes->size() - state->offset, state->piece);
        const auto* at =
            reinterpret_cast<const std::uint8_t*>(state->bytes->data()) + state->offset;
        WriteState* raw = state.get();
        nerim_quic_write(raw->id, at, raw->asked, state.release(), &writeCallback);
        return;
    }
    if (state->finish && !state->finishing) {
        state->finishing = true;
        WriteState* raw = state.get();
        nerim_quic_finish(raw->id, state.release(), &writeCallback);
        return;
    }
    state->completion->resume(VessaResult{state->offset, {}, false});
}

void writeCallback(void* context, std::int32_t code, std::uint64_t value, const std::uint8_t* data,
                   std::size_t length) {
    std::unique_ptr<WriteState> state(static_cast<WriteState*>(context));
    if (code != NERIM_QUIC_OK) {
        state->completion->fail(errorOf(code, textOf(data, length)));
        return;
    }
    if (!state->finishing) {
        if (value != state->asked) {
            state->completion->fail(
                std::make_exception_ptr(NerimTransportError::native("incomplete stream write")));
            return;
        }
        state->offset += state->asked;
    }
    nextWrite(std::move(state));
}

void nextRead(std::unique_ptr<ReadState> state) {
    state->asked = std::min(state->count - state->buffer.size(), state->piece);
    ReadState* raw = state.get();
    nerim_quic_read(raw->id, raw->asked, state.release(), &readCallback);
}

void readCallback(void* context, std::int32_t code, std::uint64_t, const std::uint8_t* data,
                  std::size_t length) {
    std::unique_ptr<ReadState> state(static_cast<ReadState*>(context));
    if (code != NERIM_QUIC_OK && code != NERIM_QUIC_END_OF_STREAM) {
        state->completion->fail(errorOf(code, textOf(data, length)));
        return;
    }
    if (length > state->asked) {
        state->completion->fail(
            std::make_exception_ptr(NerimTransportError::native("read exceeded requested bound")));
        return;
    }
    const bool ended = code == NERIM_QUIC_END_OF_STREAM || length == 0;
    if (!ended) {
        state->buffer.append(reinterpret_cast<const char*>(data), length);
    }
    if (!ended && state->buffer.size() == state->count && state->more) {
        try {
            const std::size_t more = std::exchange(state->more, nullptr)(state->buffer);
            state->count += more;
            state->buffer.reserve(state->count);
        } catch (...) {
            state->completion->fail(std::current_exception());
            return;
        }
    }
    if (!ended && state->buffer.size() < state->count) {
        nextRead(std::move(state));
        return;
    }
    const std::uint64_t size = state->buffer.size();
    state->completion->resume(VessaResult{size, std::move(state->buffer), ended});
}

} // namespace

asio::awaitable<VessaResult> writeChain(std::uint64_t id, std::shared_ptr<const std::string> bytes,
                                        std::size_t piece, bool finish,
                                        std::function<void()> onCancel) {
    co_await checkCancellation();
    auto completion = Completion::make();
    auto state = std::make_unique<WriteState>();
    state->completion = completion;
    state->id = id;
    state->bytes = std::move(bytes);
    state->piece = piece;
    state->finish = finish;
    nextWrite(std::move(state));
    co_return co_await completion->wait(std::move(onCancel));
}

asio::awaitable<VessaResult> readChain(std::uint64_t id, std::size_t count, std::size_t piece,
                                       std::function<void()> onCancel, MoreBytes more) {
    co_await checkCancellation();
    auto completion = Completion::make();
    auto state = std::make_unique<ReadState>();
    state->completion = completion;
    state->id = id;
    state->count = count;
    state->piece = piece;
    state->more = std::move(more);
    state->buffer.reserve(count);
    if (count == 0) {
        completion->resume(VessaResult{});
    } else {
        nextRead(std::move(state));
    }
    co_return co_await completion->wait(std::move(onCancel));
}

} // namespace nerim::vessa
