#pragma once

#include <filesystem>
#include <optional>

namespace nerim {

// The current user's base folders. A variable counts only when it holds an absolute path; the
// home folder is $HOME, else the password entry's, else "/" (so nothing lands in the working
// folder or in a folder other users share). Any thread; they read the environment each time.
std::filesystem::path userHomeFolder();
std::filesystem::path userConfigFolder();                 // $XDG_CONFIG_HOME or ~/.config
std::filesystem::path userDataFolder();                   // $XDG_DATA_HOME or ~/.local/share
std::filesystem::path userCachesFolder();                 // $XDG_CACHE_HOME or ~/.cache
std::optional<std::filesystem::path> userRuntimeFolder(); // $XDG_RUNTIME_DIR, when set

} // namespace nerim
