#pragma once
// What a local login shell is started with. Value code, no Qt.
#include <string>
#include <vector>

namespace nerim {

// The application's environment (NAME=value entries, in their order) as every local shell gets
// it: without COLUMNS, GIT_PAGER, GIT_PAGER_IN_USE, LINES, NO_COLOR and PAGER (settings of the
// application's own start that would mislead programs in the shell), without DESKTOP_STARTUP_ID
// and XDG_ACTIVATION_TOKEN (one-shot tokens of that start), and with TERM=xterm-256color,
// COLORTERM=truecolor and TERM_PROGRAM=Nerim.
std::vector<std::string> nerimShellEnvironment(std::vector<std::string> environment);

struct NerimShellLaunch {
    std::string shell;
    std::vector<std::string> args;
    std::vector<std::string> environment;

    bool operator==(const NerimShellLaunch&) const = default;
};

// The login shell for an application environment: SHELL when set and not empty, else
// `defaultShell` (the password database's, else /bin/sh), with the single argument "-l".
NerimShellLaunch nerimShellLaunch(const std::vector<std::string>& applicationEnvironment,
                                  const std::string& defaultShell);

// This process's own environment, in its order.
std::vector<std::string> nerimProcessEnvironment();

} // namespace nerim
