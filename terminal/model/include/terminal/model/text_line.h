#pragma once

// Text extracted from the screen for selection and search: one `Line` per row, made of fragments.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brisel {

struct LineFragment {
    std::optional<std::string> text;
    std::int64_t line = 0;     // the row it was taken from
    std::int64_t location = 0; // the starting column
    std::int64_t length = 0;   // characters in `text`

    friend bool operator==(const LineFragment&, const LineFragment&) = default;
};

// Owned by whoever extracted it; a plain value here.
class Line {
public:
    std::vector<LineFragment> fragments;
    std::int64_t length = 0;

    void append(LineFragment fragment);
    // "[]" when empty, else "2/7: [abc][defg]" with a lone newline written as \n.
    std::string description() const;
};

} // namespace brisel
