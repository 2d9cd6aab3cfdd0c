/*
 * Finds the user's base folders from the environment, with fallbacks built on the home folder. The
 * runtime folder has no fallback, so its caller must handle an empty result.
 */
#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include <core/platform/user_folders.h>

namespace nerim {

namespace {

std::optional<std::filesystem::path> absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    // An empty value fails this test too, as its first character is the terminator.
    if (value == nullptr || value[0] != '/') {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

} // namespace

std::filesystem::path userHomeFolder() {
    if (auto home = absoluteVariable("HOME")) {
        return *home;
    }
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no suggestion; 16384 bytes are used then.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry gives result 0 with found null, so both are checked. pw_dir points
    // into buffer, which must outlive its use.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && entry.pw_dir != nullptr && entry.pw_dir[0] == '/') {
        return entry.pw_dir;
    }
    return "/";
}

std::filesystem::path userConfigFolder() {
    // With HOME=/home/u, a relative XDG_CONFIG_HOME such as "conf" is ignored and the result is
    // /home/u/.config.
    return absoluteVariable("XDG_CONFIG_HOME").value_or(userHomeFolder() / ".config");
}

std::filesystem::path userDataFolder() {
    return absoluteVariable("XDG_DATA_HOME").value_or(userHomeFolder() / ".local" / "share");
}

std::filesystem::path userCachesFolder() {
    return absoluteVariable("XDG_CACHE_HOME").value_or(userHomeFolder() / ".cache");
}

std::optional<std::filesystem::path> userRuntimeFolder() {
    return absoluteVariable("XDG_RUNTIME_DIR");
}

} // namespace nerim
