#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace nerim {

// Overwrites memory that held key material before it is given back.
void cleanseMemory(void* data, std::size_t size) noexcept;

// Every buffer this allocator hands back is wiped first, so a vector of key
// material leaves nothing behind when it grows, shrinks or dies.
template <class T>
struct CleansingAllocator {
    using value_type = T;
    CleansingAllocator() = default;
    template <class U>
    CleansingAllocator(const CleansingAllocator<U>&) noexcept {}
    T* allocate(std::size_t count) { return static_cast<T*>(::operator new(count * sizeof(T))); }
    void deallocate(T* pointer, std::size_t count) noexcept {
        cleanseMemory(pointer, count * sizeof(T));
        ::operator delete(pointer);
    }
    template <class U>
    bool operator==(const CleansingAllocator<U>&) const noexcept {
        return true;
    }
};

// Bytes of private key material: wiped when released.
using SecretBytes = std::vector<std::uint8_t, CleansingAllocator<std::uint8_t>>;

} // namespace nerim
