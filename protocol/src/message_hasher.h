#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace nerim::detail {

// Accumulates a message hash from the same walk as its encoding: the number of each field that
// would be written, then its value. The reflective walk and the hand-written fast paths feed it
// alike, so both give one hash for one message.
class MessageHasher {
public:
    void number(std::uint32_t fieldNumber) { mix(0x6e756d00ULL ^ fieldNumber); }
    void integer(std::uint64_t value) { mix(value); }
    void bytes(std::string_view data);
    // Text in its NFC form.
    void text(std::string_view data);
    void unknownFields(std::string_view data) {
        if (!data.empty()) {
            mix(0x756e6b6eULL);
            bytes(data);
        }
    }
    std::size_t result() const { return static_cast<std::size_t>(finish(state_)); }

private:
    static std::uint64_t finish(std::uint64_t x) {
        x ^= x >> 30;
        x *= 0xbf58476d1ce4e5b9ULL;
        x ^= x >> 27;
        x *= 0x94d049bb133111ebULL;
        x ^= x >> 31;
        return x;
    }
    void mix(std::uint64_t value) { state_ = finish(state_ ^ (value + 0x9e3779b97f4a7c15ULL)); }

    std::uint64_t state_ = 0x4e6572696d48ULL;
};

} // namespace nerim::detail
