#pragma once

#include <string>

namespace nerim {

// The one layout of a notice written into a terminal: CR LF, grey (SGR 90) or red (SGR 31),
// "[Nerim: ", the localized text, "]", the attribute reset, CR LF.
struct NerimStatusLine {
    static std::string bytes(const std::string& text, bool error);
};

} // namespace nerim
