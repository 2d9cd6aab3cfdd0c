#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "vessa_operation.h"

namespace nerim::vessa {

// Stream transfers of many library operations in a row, each next operation started from the
// previous one's callback on the library's thread: the waiting task wakes once for the whole
// transfer, not once per piece. Cancelling the wait ends it at once and runs onCancel; the
// operations still in flight then end on their own.

// Writes all of each of `frames`, in order, to stream `id` in pieces of at most `piece` bytes,
// then finishes the send side when `finish` is set. The result's value is the number of bytes
// written.
asio::awaitable<VessaResult> writeChain(std::uint64_t id,
                                        std::vector<std::shared_ptr<const std::string>> frames,
                                        std::size_t piece, bool finish,
                                        std::function<void()> onCancel);

// Given the first bytes of a read chain, how many more to read; may throw, which ends the chain
// with that error.
using MoreBytes = std::function<std::size_t(std::string_view first)>;

// Reads from stream `id` until `count` bytes arrived (each read asks for at most `piece`), the
// stream ended (eof) or a read returned nothing; with `more`, it then goes on for as many bytes
// as `more` asks for after the first `count` (a frame's header, then its body). The result's
// data holds what was read.
asio::awaitable<VessaResult> readChain(std::uint64_t id, std::size_t count, std::size_t piece,
                                       std::function<void()> onCancel, MoreBytes more = {});

// Given the bytes read so far, how many the first whole unit of them takes (possibly more than
// there are); may throw, which ends the chain with that error.
using NeededBytes = std::function<std::size_t(std::string_view bytes)>;

// Reads from stream `id` after `start`, each read taking up to `piece` bytes of what the library
// holds, until the bytes read (`start` included) hold as many as `needed` asks for, the stream
// ended (eof) or a read returned nothing. Past that first unit it goes on, up to `aheadLimit`
// bytes, while each read comes back full and the bytes end inside a unit, whose rest the peer is
// sending; a failure there ends the chain with what was read, and the next read meets it. The
// result's data holds `start` and what was read: several frames arrive in one wake-up of the
// waiting task.
asio::awaitable<VessaResult> readAhead(std::uint64_t id, std::string start, std::size_t piece,
                                       std::size_t aheadLimit, std::function<void()> onCancel,
                                       NeededBytes needed);

// A request's whole exchange on a new stream of `connection`, in one chain: the open, the
// priority, each of `frames` in pieces of at most `piece` bytes, the finish, then a read as
// readChain's of `count` bytes and what `more` asks for, and last the stream's release, all on
// the library's thread; the waiting task wakes once, for the bytes read. Cancelling the wait
// gives up the open or releases the stream; failures are those of the same steps run one by one.
asio::awaitable<VessaResult> exchangeChain(std::uint64_t connection, std::int32_t priority,
                                           std::vector<std::shared_ptr<const std::string>> frames,
                                           std::size_t piece, std::size_t count, MoreBytes more);

} // namespace nerim::vessa
