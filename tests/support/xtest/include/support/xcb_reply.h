#pragma once
// XCB hands out replies and events in memory the caller frees with free(); this owns them.

#include <cstdlib>
#include <memory>

namespace nerim::test {

struct XcbFree {
    void operator()(void* memory) const noexcept {
        std::free(memory);
    } // NOLINT(cppcoreguidelines-no-malloc)
};

template <class T>
using XcbReply = std::unique_ptr<T, XcbFree>;

} // namespace nerim::test
