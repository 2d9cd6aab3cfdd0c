#pragma once

// Reaches the buffer's private state, for tests that set up a situation (a counter about to
// wrap, a stale cache) that no sequence of operations reaches quickly.

#include <cstdint>
#include <vector>

#include <terminal/model/buffer.h>

namespace brisel {

struct BufferTestAccess {
    static std::uint64_t& semanticGroupCounter(Buffer& b) { return b.semanticGroupCounter_; }
    static std::uint64_t& activeSemanticGroupID(Buffer& b) { return b.activeSemanticGroupID_; }
    static std::int64_t& semanticPromptStartRowCache(Buffer& b) {
        return b.semanticPromptStartRowCache_;
    }
    static BufferLinePtr& semanticPromptStartLine(Buffer& b) { return b.semanticPromptStartLine_; }
    static std::vector<bool>& tabStops(Buffer& b) { return b.tabStops_; }
};

} // namespace brisel
