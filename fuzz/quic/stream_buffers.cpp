// Drives one stream's buffers as a peer and a reader would: pieces of received stream data
// of any size (the peer's bytes), reads of any size, clears, and on the send side writes,
// partial sends and acknowledgements at any offset, checked against a plain model. The input
// is a sequence of records: one operation byte, one size byte, then for pushes and appends
// that many bytes of data.
// Checked: reads give the received bytes in order and never more than asked; the send side
// offers each written byte once, in order, and its offsets keep acknowledged <= sent <=
// written.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <vector>

#include <stream_buffers.h>

namespace {

using nerim::quic::ReceiveQueue;
using nerim::quic::SendBuffer;

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

struct Model {
    std::deque<std::uint8_t> unread;
    std::vector<std::uint8_t> written; // every written byte, by stream offset
};

void check_send(const SendBuffer& buffer, const Model& model) {
    check(buffer.acknowledged() <= buffer.sent() && buffer.sent() <= buffer.written());
    check(buffer.written() == model.written.size());
    const auto next = buffer.next_unsent();
    check(next.size() <= buffer.unsent());
    check(buffer.unsent() == 0 || !next.empty());
    for (std::size_t i = 0; i < next.size(); ++i) {
        check(next[i] == model.written[static_cast<std::size_t>(buffer.sent()) + i]);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ReceiveQueue queue;
    SendBuffer buffer;
    Model model;
    std::size_t at = 0;
    while (at + 2 <= size) {
        const std::uint8_t operation = data[at] % 7;
        const std::size_t amount = data[at + 1];
        at += 2;
        switch (operation) {
        case 0: { // a piece of received data
            const std::size_t length = std::min(amount, size - at);
            std::vector<std::uint8_t> piece(data + at, data + at + length);
            at += length;
            model.unread.insert(model.unread.end(), piece.begin(), piece.end());
            queue.push(std::move(piece));
            break;
        }
        case 1: { // a read; sizes up to a few pieces
            const std::size_t most = amount * 3;
            const auto taken = queue.take(most);
            check(taken.size() == std::min(most, model.unread.size()));
            for (std::uint8_t byte : taken) {
                check(byte == model.unread.front());
                model.unread.pop_front();
            }
            break;
        }
        case 2:
            queue.clear();
            model.unread.clear();
            break;
        case 3: { // a write
            const std::size_t length = std::min(amount, size - at);
            std::vector<std::uint8_t> bytes(data + at, data + at + length);
            at += length;
            model.written.insert(model.written.end(), bytes.begin(), bytes.end());
            buffer.append(std::move(bytes));
            break;
        }
        case 4: { // the QUIC layer takes part of the next run
            const auto next = buffer.next_unsent();
            buffer.mark_sent(std::min<std::uint64_t>(amount, next.size()));
            break;
        }
        case 5: { // an acknowledgement anywhere: behind the last one, or past what was sent
            const std::uint64_t before = buffer.acknowledged();
            const std::uint64_t end = amount < 64 ? before - std::min<std::uint64_t>(before, amount)
                                                  : before + (amount - 64);
            buffer.acknowledge(end);
            check(buffer.acknowledged() >= before);
            break;
        }
        case 6:
            buffer.discard();
            check(buffer.unacknowledged() == 0 && buffer.next_unsent().empty());
            break;
        }
        check(queue.size() == model.unread.size());
        check_send(buffer, model);
    }
    return 0;
}
