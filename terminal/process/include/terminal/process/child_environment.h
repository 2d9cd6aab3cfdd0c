#pragma once

#include <optional>
#include <string>
#include <vector>

namespace brisel {

enum class TrueColor { off, on };

// The default environment of a child shell, NAME=value strings in this order: TERM (the given
// name, "xterm-256color" when none), COLORTERM=truecolor when asked for, LANG (inherited, else
// en_US.UTF-8 where that locale exists, else C.UTF-8), then LOGNAME, USER, DISPLAY, LC_CTYPE
// and HOME as far as this process has them.
std::vector<std::string> childEnvironment(const std::optional<std::string>& termName,
                                          TrueColor trueColor);

// The user's login shell from the password database, else /bin/sh.
std::string defaultShell();

} // namespace brisel
