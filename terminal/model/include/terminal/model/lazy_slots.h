#pragma once

// Slot storage of the rings: a logical array of `size()` slots whose memory is allocated
// page by page on first write, so that a ring of 2^31 - 1 lines costs nothing up front.

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace brisel {

template <typename T>
class LazySlots {
public:
    static constexpr std::int64_t pageSize = 1024;

    LazySlots() = default;
    explicit LazySlots(std::int64_t size) : size_(size) { assert(size >= 0); }

    std::int64_t size() const { return size_; }
    // Grows or shrinks the logical length; slots past a shrink are released.
    void resize(std::int64_t size) {
        assert(size >= 0);
        size_ = size;
        const auto pages = static_cast<std::size_t>((size + pageSize - 1) / pageSize);
        if (pages_.size() > pages) {
            pages_.resize(pages);
        }
        if (!pages_.empty() && size % pageSize != 0 && pages_.back()) {
            for (auto i = size % pageSize; i < pageSize; ++i) {
                (*pages_.back())[static_cast<std::size_t>(i)] = T{};
            }
        }
    }

    // The slot's value, or the empty value when it was never written.
    const T& get(std::int64_t slot) const {
        assert(slot >= 0 && slot < size_);
        // Unsigned, so that the division and remainder are a shift and a mask.
        const auto index = static_cast<std::size_t>(slot);
        constexpr auto perPage = static_cast<std::size_t>(pageSize);
        const std::size_t page = index / perPage;
        if (page >= pages_.size() || !pages_[page]) {
            return empty_;
        }
        return (*pages_[page])[index % perPage];
    }
    T& at(std::int64_t slot) {
        assert(slot >= 0 && slot < size_);
        const auto page = static_cast<std::size_t>(slot / pageSize);
        if (page >= pages_.size()) {
            pages_.resize(page + 1);
        }
        if (!pages_[page]) {
            pages_[page] = std::make_unique<Page>();
        }
        return (*pages_[page])[static_cast<std::size_t>(slot % pageSize)];
    }
    void set(std::int64_t slot, T value) { at(slot) = std::move(value); }

    // Calls f(slot, value) for every slot holding a non-empty value, in slot order; costs
    // only what was allocated.
    template <typename F>
    void forEachPresent(F&& f) const {
        for (std::size_t page = 0; page < pages_.size(); ++page) {
            if (!pages_[page]) {
                continue;
            }
            const auto first = static_cast<std::int64_t>(page) * pageSize;
            for (std::int64_t i = 0; i < pageSize && first + i < size_; ++i) {
                const T& value = (*pages_[page])[static_cast<std::size_t>(i)];
                if (value) {
                    f(first + i, value);
                }
            }
        }
    }

private:
    // A fixed array, not a vector: a lookup is one load fewer on the emulator's hottest path.
    using Page = std::array<T, pageSize>;
    std::int64_t size_ = 0;
    std::vector<std::unique_ptr<Page>> pages_;
    T empty_{};
};

} // namespace brisel
