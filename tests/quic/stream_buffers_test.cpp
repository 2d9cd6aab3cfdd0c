// The stream buffers on their own: bytes come out in order whatever the piece and read
// sizes, and the send side's offsets hold through partial sends and acknowledgements.
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stream_buffers.h>

#include <support/case_names.h>

namespace nerim::quic {
namespace {

using nerim::test::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it by ADL

using Bytes = std::vector<std::uint8_t>;

Bytes counting(std::size_t from, std::size_t count) {
    Bytes bytes(count);
    std::iota(bytes.begin(), bytes.end(), static_cast<std::uint8_t>(from));
    return bytes;
}

struct Split {
    std::string name;
    std::vector<std::size_t> pieces;
    std::vector<std::size_t> reads;
};

class ReceiveQueueSplits : public ::testing::TestWithParam<Split> {};

// Reads taken across piece boundaries, inside one piece, past the end, or of nothing give the
// stream's bytes in order, and the size falls by what each read took.
TEST_P(ReceiveQueueSplits, GiveTheBytesInOrder) {
    ReceiveQueue queue;
    Bytes all;
    for (std::size_t length : GetParam().pieces) {
        Bytes piece = counting(all.size(), length);
        all.insert(all.end(), piece.begin(), piece.end());
        queue.push(std::move(piece));
    }
    ASSERT_EQ(queue.size(), all.size());
    Bytes out;
    for (std::size_t most : GetParam().reads) {
        const std::size_t before = queue.size();
        Bytes taken = queue.take(most);
        EXPECT_EQ(taken.size(), std::min(most, before));
        EXPECT_EQ(queue.size(), before - taken.size());
        out.insert(out.end(), taken.begin(), taken.end());
    }
    EXPECT_EQ(out, Bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(out.size())));
    EXPECT_EQ(out.size() + queue.size(), all.size());
}

INSTANTIATE_TEST_SUITE_P(Splits, ReceiveQueueSplits,
                         ::testing::Values(Split{"OneReadOfEverything", {3, 5, 7}, {100}},
                                           Split{"ByteByByte", {2, 1, 3}, {1, 1, 1, 1, 1, 1, 1}},
                                           Split{"ReadsAcrossPieces", {4, 4, 4}, {3, 6, 3}},
                                           Split{"EmptyPiecesAndReads", {0, 5, 0, 2}, {0, 4, 0, 9}},
                                           Split{"PartlyRead", {10, 10}, {15}}),
                         [](const auto& info) { return info.param.name; });

TEST(ReceiveQueue, ClearDropsTheBytesButNotTheFinish) {
    ReceiveQueue queue;
    queue.push(counting(0, 6));
    ASSERT_EQ(queue.take(2).size(), 2u); // halfway into the first piece
    queue.mark_finished();
    queue.clear();
    EXPECT_EQ(queue.size(), 0u);
    EXPECT_TRUE(queue.take(10).empty());
    EXPECT_TRUE(queue.finished());
    // A piece after the clear is read from its start.
    queue.push(counting(50, 3));
    EXPECT_EQ(queue.take(10), counting(50, 3));
}

// Sends that stop inside a chunk and go on across chunks offer each byte once, in order.
TEST(SendBuffer, PartialSendsWalkTheChunksInOrder) {
    SendBuffer buffer;
    buffer.append(counting(0, 4));
    buffer.append({});
    buffer.append(counting(4, 3));
    EXPECT_EQ(buffer.written(), 7u);
    Bytes offered;
    for (std::uint64_t step : {3u, 1u, 2u, 1u}) {
        auto next = buffer.next_unsent();
        ASSERT_GE(next.size(), step);
        offered.insert(offered.end(), next.begin(),
                       next.begin() + static_cast<std::ptrdiff_t>(step));
        buffer.mark_sent(step);
    }
    EXPECT_EQ(offered, counting(0, 7));
    EXPECT_TRUE(buffer.next_unsent().empty());
    EXPECT_EQ(buffer.unsent(), 0u);
    EXPECT_EQ(buffer.unacknowledged(), 7u);
}

// An acknowledgement never reaches bytes not yet sent and never goes back; the unsent bytes
// stay readable while the chunks before them go.
TEST(SendBuffer, AcknowledgementsStayWithinWhatWasSent) {
    SendBuffer buffer;
    buffer.append(counting(0, 4));
    buffer.append(counting(4, 4));
    buffer.mark_sent(6);
    buffer.acknowledge(100);
    EXPECT_EQ(buffer.acknowledged(), 6u);
    buffer.acknowledge(2);
    EXPECT_EQ(buffer.acknowledged(), 6u);
    EXPECT_EQ(buffer.unacknowledged(), 2u);
    auto next = buffer.next_unsent();
    EXPECT_EQ(Bytes(next.begin(), next.end()), counting(6, 2));
    buffer.mark_sent(2);
    buffer.acknowledge(8);
    EXPECT_EQ(buffer.unacknowledged(), 0u);
}

TEST(SendBuffer, ADiscardedBufferHoldsNothingBack) {
    SendBuffer buffer;
    buffer.append(counting(0, 10));
    buffer.mark_sent(4);
    buffer.discard();
    EXPECT_EQ(buffer.unsent(), 0u);
    EXPECT_EQ(buffer.unacknowledged(), 0u);
    EXPECT_TRUE(buffer.next_unsent().empty());
    // Later bytes continue the stream's offsets.
    buffer.append(counting(10, 2));
    EXPECT_EQ(buffer.written(), 12u);
    EXPECT_EQ(buffer.unsent(), 2u);
}

} // namespace
} // namespace nerim::quic
