#pragma once
// One row of a screenshot table: what to draw, in which look, language and device-pixel ratio,
// under a name that is both the golden's file name and the test case's name.
#include <ostream>
#include <string>

#include <support/pinned_look.h>

namespace nerim::test {

template <class Subject>
struct GoldenCase {
    const char* name;
    Subject subject;
    Look look;
    qreal ratio;
    const char* language = "zh-Hans";

    // Case names in test output, not the bytes of the value.
    friend void PrintTo(const GoldenCase& c, std::ostream* out) { *out << c.name; }
};

// The case name GoogleTest shows for a row: its golden's name.
inline constexpr auto goldenCaseName = [](const auto& info) {
    return std::string(info.param.name);
};

} // namespace nerim::test
