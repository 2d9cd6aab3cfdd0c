// The environment of a child process that is started without one of its own.
#include <cstdlib>

#include <locale.h>

#include <terminal/emulator/terminal.h>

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

// The user's own language wins; a fixed en_US.UTF-8 would give a child without that locale
// installed the C locale and break its UTF-8 handling.
std::string defaultLang() {
    if (const char* lang = std::getenv("LANG"); lang != nullptr && *lang != '\0') {
        return lang;
    }
    return localeExists("en_US.UTF-8") ? "en_US.UTF-8" : "C.UTF-8";
}

} // namespace

std::vector<std::string> Terminal::childEnvironment(const std::optional<std::string>& termName,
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

} // namespace brisel
