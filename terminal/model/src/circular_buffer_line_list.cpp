/*
 * Keeps a bounded ring of line pointers in which logical index 0 is the oldest line and
 * startIndex_ says which slot holds it. Pushing onto a full ring moves startIndex_ and leaves the
 * other lines in place. Slots may be empty: getLinePtr fills one on demand, while peekLine shows
 * it as null. Whenever startIndex_ or the slot array changes, forgetRecentLine must follow, since
 * an index may then mean another slot.
 */
#include <cassert>
#include <cstdlib>
#include <string>

#include <terminal/model/circular_buffer_line_list.h>
#include <terminal/model/log.h>

namespace brisel {

CircularBufferLineList::CircularBufferLineList(std::int64_t maxLength)
    : array_(maxLength), maxLength_(maxLength) {
    assert(maxLength >= 0);
}

// A remainder can be negative in C++, so it is lifted into range. With 5 slots and startIndex_ 3,
// index 4 gives slot 2 and index -4 gives slot 4. Having no slots would mean dividing by zero,
// hence the abort.
std::int64_t CircularBufferLineList::farSlot(std::int64_t i) const {
    const std::int64_t n = array_.size();
    if (n <= 0) {
        logLine(LogStream::standardError, "CircularBufferLineList: no slots");
        std::abort();
    }
    const std::int64_t m = (startIndex_ + i) % n;
    return m < 0 ? m + n : m;
}

void CircularBufferLineList::setCount(std::int64_t n) {
    assert(n >= 0);
    if (n > maxLength_) {
        logLine(LogStream::standardError, "CircularBufferLineList: count " + std::to_string(n) +
                                              " above maxLength " + std::to_string(maxLength_));
        std::abort();
    }
    if (n > array_.size()) {
        array_.resize(n);
        forgetRecentLine();
    }
    count_ = n;
}

void CircularBufferLineList::setMaxLength(std::int64_t maxLength) {
    assert(maxLength >= 0);
    if (maxLength == maxLength_) {
        return;
    }
    LazySlots<BufferLinePtr> slots(maxLength);
    const std::int64_t keep = std::min(maxLength, array_.size());
    const std::int64_t n = array_.size();
    array_.forEachPresent([&](std::int64_t s, const BufferLinePtr& line) {
        // Undoes the ring offset so that the new array can start at 0: with n 5 and startIndex_ 3,
        // slot 1 holds logical index 3.
        const std::int64_t logical = ((s - startIndex_) % n + n) % n;
        if (logical < keep) {
            slots.set(logical, line);
        }
    });
    array_ = std::move(slots);
    maxLength_ = maxLength;
    startIndex_ = 0;
    forgetRecentLine();
}

const BufferLinePtr& CircularBufferLineList::getLinePtr(std::int64_t i) {
    const std::int64_t s = slot(i);
    const BufferLinePtr& existing = array_.get(s);
    if (existing) {
        return existing;
    }
    return makeLine(s);
}

const BufferLinePtr& CircularBufferLineList::makeLine(std::int64_t s) {
    // The factory is given the physical slot number, not the logical index.
    assert(makeEmpty && "an empty slot needs a line factory");
    BufferLinePtr& target = array_.at(s);
    target = makeEmpty(s);
    return target;
}

const BufferLinePtr& CircularBufferLineList::peekLine(std::int64_t i) const {
    return array_.get(slot(i));
}

void CircularBufferLineList::setLine(std::int64_t i, BufferLinePtr line) {
    // Taken before the move, since line no longer holds the object afterwards. line must not be
    // null.
    BufferLine& attached = *line;
    setSlot(slot(i), std::move(line));
    if (onLineAttached) {
        onLineAttached(attached);
    }
}

// Moves the pointer out without closing the gap or changing the count. storeLine can fill the
// place again without calling onLineAttached.
BufferLinePtr CircularBufferLineList::takeLine(std::int64_t i) {
    forgetRecentLine();
    return std::move(array_.at(slot(i)));
}

void CircularBufferLineList::storeLine(std::int64_t i, BufferLinePtr line) {
    setSlot(slot(i), std::move(line));
}

void CircularBufferLineList::push(BufferLinePtr line) {
    if (onLineAttached) {
        onLineAttached(*line);
    }
    const bool hasImages = line->images().has_value();
    setSlot(slot(count_), std::move(line));
    if (count_ == array_.size()) {
        // In a full ring slot(count_) was the oldest line's slot and has just been overwritten, so
        // the start moves on: with 3 slots, startIndex_ 2 wraps to 0.
        startIndex_ = startIndex_ + 1 == count_ ? 0 : startIndex_ + 1;
        forgetRecentLine();
    } else {
        setCount(count_ + 1);
    }
    if (onLinePushed) {
        onLinePushed(hasImages);
    }
}

void CircularBufferLineList::recycleOldest(const Attribute& attribute) {
    if (count_ != maxLength_ || array_.size() == 0) {
        logLine(LogStream::standardError,
                "CircularBufferLineList: recycleOldest on a ring that is not full");
        std::abort();
    }
    // Read before startIndex_ moves: this is the oldest line's slot, which becomes the newest. The
    // line object is reused, so pointers held elsewhere see the cleared line.
    const std::int64_t s = slot(count_);
    startIndex_ = (startIndex_ + 1) % count_;
    forgetRecentLine();
    bool hadImages = false;
    if (const BufferLinePtr& line = array_.get(s)) {
        hadImages = line->images().has_value();
        line->clearForReuse(attribute);
        line->clearSemanticState();
        line->setIsWrapped(false);
    }
    if (onLineRecycled) {
        onLineRecycled(hadImages);
    }
    // The next recycles take the lines now oldest: fetch the next one's cells and the one
    // after it's object while this line is being written.
    if (count_ > 2) {
        if (const BufferLinePtr& next = array_.get(slot(0))) {
            next->prefetchForReuse();
        }
        if (const BufferLinePtr& after = array_.get(slot(1))) {
            __builtin_prefetch(after.get(), 1);
        }
    }
}

bool CircularBufferLineList::moveLines(std::int64_t start, std::int64_t count,
                                       std::int64_t offset) {
    const char* failure = nullptr;
    if (count < 0) {
        failure = "count < 0";
    } else if (start < 0) {
        failure = "start < 0";
    } else if (start >= count_) {
        failure = "start >= self.count";
    } else if (start + offset <= 0) {
        failure = "start+offset <= 0";
    }
    if (failure) {
        logLine(LogStream::standardOutput,
                "Assertion at start=" + std::to_string(start) + " count=" + std::to_string(count) +
                    " offset=" + std::to_string(offset) + ": " + failure);
        return false;
    }
    if (offset > 0) {
        // Starts at the far end so that an overlapping source is read before it is overwritten:
        // for start 1, count 3, offset 1 the order is 3 to 4, 2 to 3, 1 to 2.
        for (std::int64_t i = count - 1; i >= 0; --i) {
            setSlot(slot(start + i + offset), array_.get(slot(start + i)));
        }
        const std::int64_t end = start + count + offset;
        if (end > count_) {
            std::int64_t newCount = end;
            // Lines beyond maxLength_ drop the oldest: end 7 with maxLength_ 6 moves startIndex_
            // by 1 and leaves a count of 6.
            while (newCount > maxLength_) {
                ++startIndex_;
                --newCount;
            }
            forgetRecentLine();
            count_ = newCount;
        }
    } else {
        for (std::int64_t i = 0; i < count; ++i) {
            setSlot(slot(start + i + offset), array_.get(slot(start + i)));
        }
    }
    return true;
}

// Deletes first, then inserts at the same start. change receives a moved line's new index after
// the move, but an inserted line's index before it is stored.
void CircularBufferLineList::splice(std::int64_t start, std::int64_t deleteCount,
                                    std::span<const BufferLinePtr> items, const Change& change) {
    if (deleteCount > 0) {
        const std::int64_t newCount = count_ - deleteCount;
        for (std::int64_t i = start; i < newCount; ++i) {
            setSlot(slot(i), array_.get(slot(i + deleteCount)));
            if (change) {
                change(i);
            }
        }
        setCount(newCount);
    }
    const auto n = static_cast<std::int64_t>(items.size());
    // With nothing to insert the lines stay where they are: no moves, no notifications.
    for (std::int64_t i = count_ - 1; n > 0 && i >= start; --i) {
        setSlot(slot(i + n), array_.get(slot(i)));
        if (change) {
            change(i + n);
        }
    }
    for (std::int64_t k = 0; k < n; ++k) {
        if (change) {
            change(start + k);
        }
        if (onLineAttached) {
            onLineAttached(*items[static_cast<std::size_t>(k)]);
        }
        setSlot(slot(start + k), items[static_cast<std::size_t>(k)]);
    }
    std::int64_t total = count_ + n;
    // Lines past the slot count push out the oldest: 5 lines in 5 slots plus 2 appended move
    // startIndex_ by 2 and keep the count at 5.
    if (total > array_.size()) {
        startIndex_ += total - array_.size();
        total = array_.size();
        forgetRecentLine();
    }
    setCount(total);
}

} // namespace brisel
