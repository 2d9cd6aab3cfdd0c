#pragma once

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

namespace nerim {

// The order of names in the sidebar and the key list: the process locale's collation (the root
// collation for the C locale) at
// secondary strength, so letter case alone never orders two names ("Alpha" and "alpha" are
// equal) while accents still do.
// Thread safety: one instance per thread; make one per sort.
class LocalizedNameOrder {
public:
    LocalizedNameOrder();
    ~LocalizedNameOrder();
    LocalizedNameOrder(LocalizedNameOrder&&) noexcept;
    LocalizedNameOrder& operator=(LocalizedNameOrder&&) noexcept;

    // Whether `a` sorts before `b` (UTF-8 texts).
    bool operator()(std::string_view a, std::string_view b) const;

private:
    struct Collation;
    std::unique_ptr<Collation> collation_;
};

// Sorts `items` by name(item) in that order, keeping equal names in their previous order.
template <class T, class Name>
void sortByLocalizedName(std::vector<T>& items, Name name) {
    const LocalizedNameOrder less;
    std::stable_sort(items.begin(), items.end(),
                     [&](const T& a, const T& b) { return less(name(a), name(b)); });
}

} // namespace nerim
