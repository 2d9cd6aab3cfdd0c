/*
 * Keeps a line's total length in step with its fragments and prints both for inspection.
 */
#include <terminal/model/text_line.h>

namespace brisel {

void Line::append(LineFragment fragment) {
    // The length is read first because the next statement moves the fragment away.
    length += fragment.length;
    fragments.push_back(std::move(fragment));
}

std::string Line::description() const {
    if (fragments.empty()) {
        return "[]";
    }
    std::string out = std::to_string(fragments.size()) + "/" + std::to_string(length) + ": ";
    for (const auto& fragment : fragments) {
        const std::string text = fragment.text.value_or("");
        out += "[";
        out += text == "\n" ? "\\n" : text;
        out += "]";
    }
    return out;
}

} // namespace brisel
