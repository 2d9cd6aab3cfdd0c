#pragma once

#include <concepts>
#include <cstdint>

namespace nerim {

// A counter that tags work which may outlive its owner (connection, reconnect, attachment
// generations, refresh tickets): a result is applied only while the counter it was started under
// is still current. It wraps on overflow and is therefore compared only for equality. The tag
// keeps counters of different things apart.
template <class Tag, std::unsigned_integral Rep = std::uint64_t>
class Generation {
public:
    constexpr Generation() = default;
    constexpr explicit Generation(Rep value) : value_(value) {}

    constexpr Rep value() const { return value_; }
    constexpr Generation next() const { return Generation(static_cast<Rep>(value_ + 1)); }

    // Moves the counter on and returns the new value.
    constexpr Generation advance() {
        value_ = static_cast<Rep>(value_ + 1);
        return *this;
    }

    friend constexpr bool operator==(Generation, Generation) = default;

private:
    Rep value_ = 0;
};

} // namespace nerim
