/*
 * Works out the program, arguments and environment a local login shell starts with. The filter
 * takes its list by value and the process's entries are copied into strings, so the application's
 * own environment stays as it was. The shell is picked from the list after filtering.
 */
#include <algorithm>
#include <array>
#include <string_view>

#include <unistd.h>

#include <ui/local_shell/model/nerim_shell_environment.h>

namespace nerim {

namespace {

// With no = in the entry, find gives npos and the whole entry counts as the name.
std::string_view nameOf(std::string_view entry) {
    return entry.substr(0, entry.find('='));
}

} // namespace

std::vector<std::string> nerimShellEnvironment(std::vector<std::string> environment) {
    static constexpr std::array<std::string_view, 8> removed = {
        "COLUMNS",  "GIT_PAGER", "GIT_PAGER_IN_USE",   "LINES",
        "NO_COLOR", "PAGER",     "DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"};
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> set = {{
        {"TERM", "xterm-256color"},
        {"COLORTERM", "truecolor"},
        {"TERM_PROGRAM", "Nerim"},
    }};
    // Inherited values of the names set below go too, duplicates included: getenv returns the
    // first match, so a leftover TERM=dumb would win over the entry appended later.
    std::erase_if(environment, [](const std::string& entry) {
        const std::string_view name = nameOf(entry);
        return std::find(removed.begin(), removed.end(), name) != removed.end() ||
               std::any_of(set.begin(), set.end(),
                           [name](const auto& pair) { return pair.first == name; });
    });
    for (const auto& [name, value] : set) {
        environment.push_back(std::string(name) + "=" + std::string(value));
    }
    return environment;
}

NerimShellLaunch nerimShellLaunch(const std::vector<std::string>& applicationEnvironment,
                                  const std::string& defaultShell) {
    NerimShellLaunch launch;
    launch.environment = nerimShellEnvironment(applicationEnvironment);
    launch.shell = defaultShell;
    // The first entry of a name counts, as getenv sees it.
    const auto shell =
        std::find_if(launch.environment.begin(), launch.environment.end(),
                     [](const std::string& entry) { return nameOf(entry) == "SHELL"; });
    // The prefix SHELL= is six characters long: SHELL=/bin/zsh gives /bin/zsh, and a bare SHELL=
    // keeps the default.
    if (shell != launch.environment.end() && shell->size() > 6) {
        launch.shell = shell->substr(6);
    }
    launch.args = {"-l"};
    return launch;
}

std::vector<std::string> nerimProcessEnvironment() {
    std::vector<std::string> entries;
    // A null pointer ends the array, and environ itself can be null after clearenv.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    return entries;
}

} // namespace nerim
