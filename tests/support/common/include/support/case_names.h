#pragma once
// Table cases of parameterized tests carry a `name`. GoogleTest prints a case's value beside its
// name in test listings and failure messages; this printer makes that value read as the name
// instead of as the bytes of the object. A test file makes it visible where its cases are
// declared: `using test::PrintTo;` in the same namespace (clang-tidy cannot see that lookup
// use it, hence the NOLINT there).

#include <ostream>
#include <string_view>

namespace nerim::test {

template <class Case>
requires requires(const Case& c) {
    std::string_view(c.name);
}
void PrintTo(const Case& c, std::ostream* os) {
    *os << std::string_view(c.name);
}

} // namespace nerim::test
