#pragma once
// Dropped file names as the text a shell's line editor receives. Value code, no Qt.
#include <optional>
#include <string>
#include <vector>

namespace nerim {

// Whether `name` holds a control character: a C0 byte, DEL, a C1 character (U+0080 ... U+009F)
// or a byte 0x80 ... 0x9F outside any well-formed UTF-8 sequence (a C1 control to a terminal
// in 8-bit mode). Line editors act on these even inside quotes.
bool nerimHoldsControlCharacter(const std::string& name);

// Each name with a backslash before every ASCII character other than a letter, a digit and
// "/._-" (an empty name as ''), so that sh, bash, zsh and fish all read it literally; joined by
// spaces, with a space at the end; none when a name holds a control character.
std::optional<std::string> nerimShellQuotedPaths(const std::vector<std::string>& names);

} // namespace nerim
