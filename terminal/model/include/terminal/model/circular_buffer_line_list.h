#pragma once

// The ring of lines behind a screen buffer: scrollback followed by the visible rows, at most
// `maxLength` lines. Logical index 0 is the oldest line kept. A full ring scrolls without
// allocating: the oldest line is overwritten by a push or recycled in place. Slot memory is
// allocated lazily, so a huge capacity costs only what is used.
//
// Thread: the terminal's (main) thread; the notifications run synchronously.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include <terminal/model/attribute.h>
#include <terminal/model/buffer_line.h>
#include <terminal/model/lazy_slots.h>

namespace brisel {

class CircularBufferLineList {
public:
    using MakeEmpty = std::function<BufferLinePtr(std::int64_t slot)>;
    using OnLineRecycled = std::function<void(bool hadImages)>;
    using OnLinePushed = std::function<void(bool hasImages)>;
    using OnLineAttached = std::function<void(BufferLine&)>;
    using Change = std::function<void(std::int64_t index)>;

    explicit CircularBufferLineList(std::int64_t maxLength);

    MakeEmpty makeEmpty;
    OnLineRecycled onLineRecycled;
    OnLinePushed onLinePushed;
    OnLineAttached onLineAttached;

    std::int64_t count() const { return count_; }
    // Above maxLength is a failed precondition; lowering keeps the lines past the new count.
    void setCount(std::int64_t n);
    std::int64_t maxLength() const { return maxLength_; }
    // Keeps logical lines 0 ... min(maxLength, slots) - 1 in order from slot 0; startIndex 0.
    void setMaxLength(std::int64_t maxLength);
    std::int64_t startIndex() const { return startIndex_; }
    void setStartIndex(std::int64_t startIndex) {
        startIndex_ = startIndex;
        forgetRecentLine();
    }
    // Number of slots (equal to maxLength except transiently).
    std::int64_t slotCount() const { return array_.size(); }

    // The line at logical index i, made with `makeEmpty` when its slot is empty. Inline: the
    // emulator asks for a line on nearly every operation.
    BufferLine& getLine(std::int64_t i) {
        // Mostly the cursor's line, asked for again by the next operation: the last line
        // found is kept until a slot or the start changes.
        if (i == recentIndex_) {
            return *recentLine_;
        }
        const std::int64_t s = slot(i);
        const BufferLinePtr& existing = array_.get(s);
        BufferLine& line = existing ? *existing : *makeLine(s);
        recentIndex_ = i;
        recentLine_ = &line;
        return line;
    }
    const BufferLinePtr& getLinePtr(std::int64_t i);
    // The slot's line without creating one (null for an empty slot).
    const BufferLinePtr& peekLine(std::int64_t i) const;
    void setLine(std::int64_t i, BufferLinePtr line);
    // Moves the line out of its slot, leaving the slot empty (for rebuilding the ring in one
    // pass without touching reference counts).
    BufferLinePtr takeLine(std::int64_t i);
    // Stores a line that already belongs to this ring's buffer, without `onLineAttached`.
    void storeLine(std::int64_t i, BufferLinePtr line);
    void push(BufferLinePtr line);
    // Only on a full ring: the oldest line becomes the newest, blank in `attribute`.
    void recycleOldest(const Attribute& attribute);
    // Copies the run of `count` lines at `start` to start + offset; prints and returns false
    // on bad arguments.
    bool moveLines(std::int64_t start, std::int64_t count, std::int64_t offset);
    void splice(std::int64_t start, std::int64_t deleteCount, std::span<const BufferLinePtr> items,
                const Change& change);

private:
    // Every caller's index lies within one turn of the ring: a subtraction, not a division.
    std::int64_t slot(std::int64_t i) const {
        const std::int64_t n = array_.size();
        const std::int64_t s = startIndex_ + i;
        if (n > 0 && s >= 0 && s < 2 * n) {
            return s < n ? s : s - n;
        }
        return farSlot(i);
    }
    std::int64_t farSlot(std::int64_t i) const;
    // Fills the empty slot s with a line from `makeEmpty`.
    const BufferLinePtr& makeLine(std::int64_t s);
    // Every write of a slot goes here: the line it held may go, and getLine's kept one with it.
    void setSlot(std::int64_t s, BufferLinePtr line) {
        forgetRecentLine();
        array_.set(s, std::move(line));
    }
    void forgetRecentLine() { recentIndex_ = -1; }

    LazySlots<BufferLinePtr> array_;
    std::int64_t startIndex_ = 0;
    std::int64_t count_ = 0;
    std::int64_t maxLength_;
    // getLine's last answer: the line at logical index recentIndex_ (-1 for none).
    std::int64_t recentIndex_ = -1;
    BufferLine* recentLine_ = nullptr;
};

} // namespace brisel
