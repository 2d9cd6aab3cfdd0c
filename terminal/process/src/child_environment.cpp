#include <cstdlib>

#include <locale.h>
#include <pwd.h>
#include <unistd.h>

#include <terminal/process/child_environment.h>

namespace brisel {

namespace {

bool localeExists(const char* name) {
    locale_t locale = ::newlocale(LC_ALL_MASK, name, locale_t{});
    if (locale == locale_t{}) {
        return false;
    }
    ::freelocale(locale);
    return true;
}

std::string defaultLang() {
    if (const char* lang = std::getenv("LANG"); lang != nullptr && *lang != '\0') {
        return lang;
    }
    return localeExists("en_US.UTF-8") ? "en_US.UTF-8" : "C.UTF-8";
}

} // namespace

std::vector<std::string> childEnvironment(const std::optional<std::string>& termName,
                                          TrueColor trueColor) {
    std::vector<std::string> env;
    env.push_back("TERM=" + termName.value_or("xterm-256color"));
    if (trueColor == TrueColor::on) {
        env.emplace_back("COLORTERM=truecolor");
    }
    env.push_back("LANG=" + defaultLang());
    for (const char* name : {"LOGNAME", "USER", "DISPLAY", "LC_CTYPE", "HOME"}) {
        if (const char* value = std::getenv(name); value != nullptr) {
            env.push_back(std::string(name) + "=" + value);
        }
    }
    return env;
}

std::string defaultShell() {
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
