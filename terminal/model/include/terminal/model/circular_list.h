/*
 * Keeps the newest elements in push order by mapping logical indices to slots from a moving start,
 * so a full ring drops its oldest element without shifting the rest. Access by index shares that
 * mapping and does not check the count.
 */
#pragma once

// A generic ring of at most `maxLength` elements; logical index 0 is the oldest.
// Slots are allocated lazily. Thread: its owner's.

#include <cassert>
#include <cstdint>
#include <functional>
#include <utility>

#include <terminal/model/lazy_slots.h>

namespace brisel {

template <typename T>
class CircularList {
public:
    using MakeEmpty = std::function<T(std::int64_t slot)>;

    explicit CircularList(std::int64_t maxLength, MakeEmpty makeEmpty = {})
        : array_(maxLength), maxLength_(maxLength), makeEmpty_(std::move(makeEmpty)) {}

    std::int64_t count() const { return count_; }
    void setCount(std::int64_t n) {
        assert(n <= maxLength_);
        if (n > array_.size()) {
            array_.resize(n);
        }
        // Lowering the count clears no slot, so raising it again exposes the old values.
        count_ = n;
    }
    std::int64_t maxLength() const { return maxLength_; }
    std::int64_t startIndex() const { return startIndex_; }

    const T& get(std::int64_t i) const { return array_.get(slot(i)); }
    void set(std::int64_t i, T value) { array_.set(slot(i), std::move(value)); }
    void push(T value) {
        // With 3 slots, all in use, and start 2, this overwrites slot 5 % 3 = 2, the oldest; the
        // start then wraps to 0.
        array_.set((startIndex_ + count_) % array_.size(), std::move(value));
        if (count_ == array_.size()) {
            startIndex_ = startIndex_ + 1 == count_ ? 0 : startIndex_ + 1;
        } else {
            setCount(count_ + 1);
        }
    }

private:
    std::int64_t slot(std::int64_t i) const {
        assert(array_.size() > 0);
        // The second remainder handles negative sums: with 5 slots and start 0, index -1 gives
        // slot 4.
        return ((startIndex_ + i) % array_.size() + array_.size()) % array_.size();
    }

    LazySlots<T> array_;
    std::int64_t startIndex_ = 0;
    std::int64_t count_ = 0;
    std::int64_t maxLength_;
    MakeEmpty makeEmpty_;
};

} // namespace brisel
