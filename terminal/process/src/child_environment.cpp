/*
 * Finds the user's login shell in the password database, with /bin/sh as the fallback.
 */
#include <pwd.h>
#include <unistd.h>

#include <terminal/process/child_environment.h>

namespace brisel {

std::string defaultShell() {
    // sysconf gives -1 when it has no limit to suggest; 16384 bytes are used then.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_shell != nullptr && found->pw_shell[0] == '/' &&
        ::access(found->pw_shell, X_OK) == 0) {
        return found->pw_shell;
    }
    return "/bin/sh";
}

} // namespace brisel
