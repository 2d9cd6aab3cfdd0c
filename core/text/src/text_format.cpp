/*
 * Fills printf-like placeholders with arguments in order of appearance, and lists the placeholders
 * a format contains. Both scans share one placeholder table and treat "%%" as an escape, so the
 * list matches what formatting would consume.
 */
#include <array>

#include <core/text/text_format.h>

namespace nerim {
namespace {

// No entry is a prefix of another, so the order of the table doesn't affect which one matches.
constexpr std::array<std::string_view, 4> placeholders{"%@", "%lld", "%llu", "%d"};

// The placeholder at the start of `rest` (which begins with '%'), or empty.
std::string_view placeholderAt(std::string_view rest) {
    for (auto placeholder : placeholders) {
        if (rest.starts_with(placeholder)) {
            return placeholder;
        }
    }
    return {};
}

} // namespace

std::string FormatArgument::text() const {
    if (const auto* text = std::get_if<std::string>(&value_)) {
        return *text;
    }
    if (const auto* number = std::get_if<std::int64_t>(&value_)) {
        return std::to_string(*number);
    }
    return std::to_string(std::get<std::uint64_t>(value_));
}

std::string formatText(std::string_view format, std::span<const FormatArgument> arguments) {
    std::string result;
    result.reserve(format.size());
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size();) {
        if (format[i] != '%') {
            result += format[i++];
            continue;
        }
        auto rest = format.substr(i);
        // Must come before the lookup: in "%%d" the second '%' would otherwise start a placeholder
        // and use up an argument.
        if (rest.starts_with("%%")) {
            result += '%';
            i += 2;
            continue;
        }
        auto placeholder = placeholderAt(rest);
        if (placeholder.empty()) {
            result += '%';
            ++i;
            continue;
        }
        // A placeholder without an argument yields no text, and surplus arguments are ignored. The
        // argument's own type decides its text, so "%d" given a string inserts that string.
        if (next < arguments.size()) {
            result += arguments[next].text();
        }
        ++next;
        i += placeholder.size();
    }
    return result;
}

std::vector<std::string> formatPlaceholders(std::string_view format) {
    std::vector<std::string> found;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            continue;
        }
        auto rest = format.substr(i);
        if (rest.starts_with("%%")) {
            ++i;
            continue;
        }
        auto placeholder = placeholderAt(rest);
        if (!placeholder.empty()) {
            found.emplace_back(placeholder);
            // The loop's own increment supplies the last step: "%lld" adds 3 here, then 1.
            i += placeholder.size() - 1;
        }
    }
    return found;
}

} // namespace nerim
