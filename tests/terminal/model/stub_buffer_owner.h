#pragma once

// Stands in for the Terminal, which is built in the emulator layer on top of this library and
// cannot be linked from the model's tests. It scrolls the way the terminal does (recycle the
// oldest line of a full ring, else push; splice inside a partial scroll region) and hands out
// a settable hyperlink atom.

#include <cstdint>
#include <optional>
#include <vector>

#include <terminal/model/buffer.h>

namespace brisel::test {

class StubBufferOwner : public BufferOwner {
public:
    explicit StubBufferOwner(Buffer& buffer) : buffer_(buffer) {}

    // The terminal's print modes, set by the tests directly.
    PrintModes& modes() { return printModes_; }

    std::optional<std::uint16_t> hyperlink;
    int scrollCalls = 0;
    int hyperlinkQueries = 0;

    void scroll(IsWrapped isWrapped) override {
        ++scrollCalls;
        Buffer& b = buffer_;
        auto& ring = b.lines();
        const bool wrapped = isWrapped == IsWrapped::yes;
        if (b.scrollTop() == 0 && b.scrollBottom() == b.rows() - 1) {
            if (ring.count() == ring.maxLength()) {
                ring.recycleOldest(Attribute{});
                ring.getLine(ring.count() - 1).setIsWrapped(wrapped);
            } else {
                const bool following = b.yDisp() == b.yBase();
                ring.push(b.makeBlankLine(Attribute{}, isWrapped));
                if (ring.count() > b.yBase() + b.rows()) {
                    b.setYBase(b.yBase() + 1);
                    if (following) {
                        b.setYDisp(b.yBase());
                    }
                }
            }
            return;
        }
        const std::int64_t top = b.yBase() + b.scrollTop();
        const std::int64_t bottom = b.yBase() + b.scrollBottom();
        ring.splice(top, 1, {}, {});
        const std::vector<BufferLinePtr> items{b.makeBlankLine(Attribute{}, isWrapped)};
        ring.splice(bottom, 0, items, {});
    }

    std::optional<std::uint16_t> activeHyperlinkAtom() override {
        ++hyperlinkQueries;
        return hyperlink;
    }

private:
    Buffer& buffer_;
};

} // namespace brisel::test
