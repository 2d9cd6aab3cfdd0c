#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace nerim {

// One value for a placeholder of a looked-up format text.
class FormatArgument {
public:
    FormatArgument(std::string_view text) : value_(std::string(text)) {}
    FormatArgument(const std::string& text) : value_(text) {}
    FormatArgument(const char* text) : value_(std::string(text)) {}
    template <std::signed_integral T>
    FormatArgument(T number) : value_(static_cast<std::int64_t>(number)) {}
    template <std::unsigned_integral T>
    FormatArgument(T number) : value_(static_cast<std::uint64_t>(number)) {}

    // Strings as they are, integers in decimal without grouping.
    std::string text() const;

private:
    std::variant<std::string, std::int64_t, std::uint64_t> value_;
};

// Fills the printf-style placeholders "%@", "%lld", "%llu", "%d" (each takes the next argument)
// and "%%" of a translation. Every argument is shown in its own form whatever the placeholder
// says, so a translation cannot misread one; a placeholder without an argument left shows
// nothing, and an unknown "%" sequence is kept as written.
std::string formatText(std::string_view format, std::span<const FormatArgument> arguments);

// The placeholders of a format text in order ("%@", "%lld", ...), "%%" excluded.
std::vector<std::string> formatPlaceholders(std::string_view format);

} // namespace nerim
