#include "vessa_chain.h"

#include <memory>
#include <utility>
#include <vector>

#include <core/client/nerim_transport_error.h>
#include <core/platform/cancellation.h>

#include "stream_opening.h"

namespace nerim::vessa {

namespace {

// What one chain carries from callback to callback; each callback owns it until it either
// hands it to the next operation or ends the chain.
// How a chain ends: by default it resumes or fails its completion; a chain that goes on (the
// writes of an exchange, then its read) ends through its own hook instead, on the library's
// thread. Exactly one of failure and result is meaningful.
using ChainEnd = std::function<void(std::exception_ptr failure, VessaResult result)>;

struct WriteState {
    std::shared_ptr<Completion> completion;
    std::uint64_t id = 0;
    std::vector<std::shared_ptr<const std::string>> frames; // each written in pieces, in order
    std::size_t piece = 0;
    bool finish = false;
    std::size_t frame = 0;
    std::size_t offset = 0; // within the current frame
    std::size_t written = 0;
    std::size_t asked = 0;
    bool finishing = false;
    ChainEnd end;
};

struct ReadState {
    std::shared_ptr<Completion> completion;
    std::uint64_t id = 0;
    std::size_t count = 0;
    std::size_t piece = 0;
    std::size_t asked = 0;
    std::string buffer;
    MoreBytes more;
    NeededBytes needed;         // set: read ahead, `count` follows what it asks for
    std::size_t aheadLimit = 0; // read ahead: the bytes after which no read goes on
    std::size_t unitsEnd = 0;   // read ahead: where the units told apart so far end
    ChainEnd end;
};

template <class State>
void endChain(State& state, std::exception_ptr failure, VessaResult result = {}) {
    if (state.end) {
        std::exchange(state.end, nullptr)(std::move(failure), std::move(result));
    } else if (failure) {
        state.completion->fail(std::move(failure));
    } else {
        state.completion->resume(std::move(result));
    }
}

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
    while (state->frame < state->frames.size() &&
           state->offset == state->frames[state->frame]->size()) {
        ++state->frame;
        state->offset = 0;
    }
    if (state->frame < state->frames.size()) {
        const std::string& bytes = *state->frames[state->frame];
        state->asked = std::min(bytes.size() - state->offset, state->piece);
        const auto* at = reinterpret_cast<const std::uint8_t*>(bytes.data()) + state->offset;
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
    endChain(*state, nullptr, VessaResult{state->written, {}, false});
}

void writeCallback(void* context, std::int32_t code, std::uint64_t value, const std::uint8_t* data,
                   std::size_t length) {
    std::unique_ptr<WriteState> state(static_cast<WriteState*>(context));
    if (code != NERIM_QUIC_OK) {
        endChain(*state, errorOf(code, textOf(data, length)));
        return;
    }
    if (!state->finishing) {
        if (value != state->asked) {
            endChain(*state, std::make_exception_ptr(
                                 NerimTransportError::native("incomplete stream write")));
            return;
        }
        state->offset += state->asked;
        state->written += state->asked;
    }
    nextWrite(std::move(state));
}

void nextRead(std::unique_ptr<ReadState> state) {
    state->asked =
        state->needed ? state->piece : std::min(state->count - state->buffer.size(), state->piece);
    ReadState* raw = state.get();
    nerim_quic_read(raw->id, raw->asked, state.release(), &readCallback);
}

// Whether the bytes read end inside a unit: the rest of it is on its way from the peer, which
// sends units whole. A unit whose size cannot be told ends the walk (the reader meets its error).
bool endsInsideUnit(ReadState& state) {
    const std::string_view bytes = state.buffer;
    try {
        while (state.unitsEnd < bytes.size()) {
            const std::size_t unit = state.needed(bytes.substr(state.unitsEnd));
            if (unit == 0) {
                return false; // no unit to wait for
            }
            state.unitsEnd += unit;
        }
        return state.unitsEnd > bytes.size();
    } catch (...) {
        return false;
    }
}

// A read ahead that holds its first whole unit goes on while the last read came back full (the
// library may hold more) and the bytes end inside a unit, up to its limit: the next read waits
// for nothing but that unit's rest, and the units come to the waiting task in one wake-up.
bool readsOn(ReadState& state, std::size_t length) {
    return state.needed && length == state.asked && state.buffer.size() >= state.count &&
           state.buffer.size() < state.aheadLimit && endsInsideUnit(state);
}

void readCallback(void* context, std::int32_t code, std::uint64_t, const std::uint8_t* data,
                  std::size_t length) {
    std::unique_ptr<ReadState> state(static_cast<ReadState*>(context));
    const bool holdsUnit = state->needed && state->buffer.size() >= state->count;
    if (code != NERIM_QUIC_OK && code != NERIM_QUIC_END_OF_STREAM) {
        if (holdsUnit) {
            // Past the first unit: what was read comes first; the next read meets the failure.
            const std::uint64_t size = state->buffer.size();
            endChain(*state, nullptr, VessaResult{size, std::move(state->buffer), false});
            return;
        }
        endChain(*state, errorOf(code, textOf(data, length)));
        return;
    }
    if (length > state->asked) {
        endChain(*state, std::make_exception_ptr(
                             NerimTransportError::native("read exceeded requested bound")));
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
            endChain(*state, std::current_exception());
            return;
        }
    }
    if (!ended && state->needed && !holdsUnit) {
        try {
            state->count = state->needed(state->buffer);
        } catch (...) {
            endChain(*state, std::current_exception());
            return;
        }
    }
    if (!ended && (state->buffer.size() < state->count || readsOn(*state, length))) {
        nextRead(std::move(state));
        return;
    }
    const std::uint64_t size = state->buffer.size();
    endChain(*state, nullptr, VessaResult{size, std::move(state->buffer), ended});
}

void startRead(std::unique_ptr<ReadState> state) {
    state->buffer.reserve(state->count);
    if (state->count == 0) {
        endChain(*state, nullptr);
    } else {
        nextRead(std::move(state));
    }
}

// One exchange: what its callbacks share with the waiting task's cancellation.
struct Exchange {
    StreamOpening opening;
    std::int32_t priority = 0;
    std::vector<std::shared_ptr<const std::string>> frames;
    std::size_t piece = 0;
    std::size_t count = 0;
    MoreBytes more;

    const std::shared_ptr<Completion>& completion() const { return opening.completion(); }

    // Ends the exchange: the stream goes back to the library whatever the outcome, here on the
    // library's thread, before the waiting task hears of it.
    void end(std::exception_ptr failure, VessaResult result) {
        nerim_quic_release_stream(opening.take().value_or(0));
        if (failure) {
            completion()->fail(std::move(failure));
        } else {
            completion()->resume(std::move(result));
        }
    }
};

void startExchangeRead(const std::shared_ptr<Exchange>& exchange, std::uint64_t id) {
    auto read = std::make_unique<ReadState>();
    read->completion = exchange->completion();
    read->id = id;
    read->count = exchange->count;
    read->piece = exchange->piece;
    read->more = std::move(exchange->more);
    read->end = [exchange](std::exception_ptr failure, VessaResult result) {
        exchange->end(std::move(failure), std::move(result));
    };
    startRead(std::move(read));
}

void exchangeOpened(const std::shared_ptr<Exchange>& exchange, std::uint64_t id) {
    if (nerim_quic_set_priority(id, exchange->priority) != NERIM_QUIC_OK) {
        exchange->end(
            std::make_exception_ptr(NerimTransportError::native("cannot set stream priority")), {});
        return;
    }
    auto write = std::make_unique<WriteState>();
    write->completion = exchange->completion();
    write->id = id;
    write->frames = std::move(exchange->frames);
    write->piece = exchange->piece;
    write->finish = true;
    write->end = [exchange, id](std::exception_ptr failure, VessaResult) {
        if (failure) {
            exchange->end(std::move(failure), {});
        } else {
            startExchangeRead(exchange, id);
        }
    };
    nextWrite(std::move(write));
}

void exchangeOpenCallback(void* context, std::int32_t code, std::uint64_t value,
                          const std::uint8_t* data, std::size_t length) {
    std::unique_ptr<std::shared_ptr<Exchange>> hold(
        static_cast<std::shared_ptr<Exchange>*>(context));
    const std::shared_ptr<Exchange>& exchange = *hold;
    if (code != NERIM_QUIC_OK) {
        exchange->completion()->fail(errorOf(code, textOf(data, length)));
        return;
    }
    if (value == 0) {
        exchange->completion()->fail(
            std::make_exception_ptr(NerimTransportError::cannotCreateStream()));
        return;
    }
    if (exchange->opening.keep(value)) {
        exchangeOpened(exchange, value);
    }
}

} // namespace

asio::awaitable<VessaResult> writeChain(std::uint64_t id,
                                        std::vector<std::shared_ptr<const std::string>> frames,
                                        std::size_t piece, bool finish,
                                        std::function<void()> onCancel) {
    co_await checkCancellation();
    auto completion = Completion::make();
    auto state = std::make_unique<WriteState>();
    state->completion = completion;
    state->id = id;
    state->frames = std::move(frames);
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
    startRead(std::move(state));
    co_return co_await completion->wait(std::move(onCancel));
}

asio::awaitable<VessaResult> readAhead(std::uint64_t id, std::string start, std::size_t piece,
                                       std::size_t aheadLimit, std::function<void()> onCancel,
                                       NeededBytes needed) {
    co_await checkCancellation();
    auto completion = Completion::make();
    auto state = std::make_unique<ReadState>();
    state->completion = completion;
    state->id = id;
    state->count = needed(start);
    state->piece = piece;
    state->buffer = std::move(start);
    state->needed = std::move(needed);
    state->aheadLimit = aheadLimit;
    if (state->buffer.size() >= state->count) {
        const std::uint64_t size = state->buffer.size();
        co_return VessaResult{size, std::move(state->buffer), false};
    }
    nextRead(std::move(state));
    co_return co_await completion->wait(std::move(onCancel));
}

asio::awaitable<VessaResult> exchangeChain(std::uint64_t connection, std::int32_t priority,
                                           std::vector<std::shared_ptr<const std::string>> frames,
                                           std::size_t piece, std::size_t count, MoreBytes more) {
    co_await checkCancellation();
    auto exchange = std::make_shared<Exchange>();
    exchange->priority = priority;
    exchange->frames = std::move(frames);
    exchange->piece = piece;
    exchange->count = count;
    exchange->more = std::move(more);
    exchange->opening.start(connection,
                            std::make_unique<std::shared_ptr<Exchange>>(exchange).release(),
                            &exchangeOpenCallback);
    auto giveUp = [exchange] { exchange->opening.cancel(); };
    co_return co_await exchange->completion()->wait(std::move(giveUp));
}

} // namespace nerim::vessa
