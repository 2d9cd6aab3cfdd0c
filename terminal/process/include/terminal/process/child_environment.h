#pragma once

#include <optional>
#include <string>
#include <vector>

#include <terminal/emulator/terminal.h>

namespace brisel {

// The default environment of a child shell: Terminal::childEnvironment, where its rules are.
inline std::vector<std::string> childEnvironment(const std::optional<std::string>& termName,
                                                 TrueColor trueColor) {
    return Terminal::childEnvironment(termName, trueColor);
}

// The user's login shell from the password database, else /bin/sh.
std::string defaultShell();

} // namespace brisel
