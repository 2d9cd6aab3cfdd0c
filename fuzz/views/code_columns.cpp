// The code view's column arithmetic over arbitrary file bytes: every seek lands on a boundary
// whose column it reports, the checkpoints of a long line agree with a scan from its start, and
// nothing reads outside the line.
#include "code_columns.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nerim::code_view;
    // Repeat short inputs so that lines pass the checkpoint spacing.
    std::string text(reinterpret_cast<const char*>(data), size);
    if (!text.empty() && text.size() < 2 * checkpointSpacing) {
        while (text.size() < 3 * checkpointSpacing) {
            text.append(reinterpret_cast<const char*>(data), size);
        }
    }
    const nerim::NerimRemoteTextLines lines(std::move(text));
    const auto columns = measureColumns(lines);
    for (std::size_t index = 0; index < lines.count() && index < 64; ++index) {
        const auto line = lines.line(index);
        const auto* points = columns.checkpoints(index);
        const auto width = columnAtByte(line, nullptr, line.size());
        require(width <= columns.widestColumns);
        require(columnAtByte(line, points, line.size()) == width);
        for (std::uint64_t target = 0; target <= width + 2; target += 1 + width / 97) {
            const auto fast = seekColumn(line, points, target);
            const auto slow = seekColumn(line, nullptr, target);
            require(fast.byte == slow.byte && fast.column == slow.column);
            require(fast.byte <= line.size() && fast.column <= target);
            require(columnAtByte(line, nullptr, fast.byte) == fast.column);
            const auto next = nextCluster(line, fast.byte);
            require(next >= fast.byte && next <= line.size());
        }
    }
    return 0;
}
