/*
 * Checks the variable list built for a child process and the default shell's path. The list is
 * derived from the real environment of the test process, so a scoped object first swaps that
 * environment for a known one and its destructor restores it. It must therefore be declared before
 * the list is built, and nothing else may use the environment meanwhile.
 */
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <unistd.h>

#include <terminal/process/child_environment.h>

extern char** environ;

namespace brisel {
namespace {

// Replaces this process's environment for one test and puts the old one back.
class ScopedEnvironment {
public:
    using Variables = std::vector<std::pair<std::string, std::string>>;
    explicit ScopedEnvironment(const Variables& vars) {
        // The entries are copied as strings because clearenv drops the table they are read from.
        for (char** entry = environ; *entry != nullptr; ++entry) {
            saved_.emplace_back(*entry);
        }
        ::clearenv();
        for (auto& [name, value] : vars) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ~ScopedEnvironment() {
        ::clearenv();
        for (auto& entry : saved_) {
            // Splitting at the first equals sign keeps later ones in the value: "A=b=c" gives the
            // name A and the value "b=c".
            auto equals = entry.find('=');
            ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
        }
    }

private:
    std::vector<std::string> saved_;
};

TEST(ChildEnvironment, OnlyHomeGivesTermLangAndHome) {
    ScopedEnvironment env(ScopedEnvironment::Variables{{"HOME", "/home/someone"}});
    auto result = childEnvironment(std::nullopt, TrueColor::off);
    ASSERT_EQ(result.size(), 3u);
    EXPECT_EQ(result[0], "TERM=xterm-256color");
    EXPECT_THAT(result[1], ::testing::AnyOf("LANG=en_US.UTF-8", "LANG=C.UTF-8"));
    // Whichever it is, the child can use it.
    locale_t locale = ::newlocale(LC_ALL_MASK, result[1].substr(5).c_str(), locale_t{});
    // The name tested is the entry without its first five characters, "LANG=". A null locale means
    // the system does not have it.
    EXPECT_NE(locale, locale_t{});
    if (locale != locale_t{}) {
        ::freelocale(locale);
    }
    EXPECT_EQ(result[2], "HOME=/home/someone");
}

TEST(ChildEnvironment, InheritsLangAndPassesTheListedVariablesInOrder) {
    ScopedEnvironment env(ScopedEnvironment::Variables{{"HOME", "/h"},
                                                       {"LC_TYPE", "misspelt"},
                                                       {"LC_CTYPE", "de_DE.UTF-8"},
                                                       {"DISPLAY", ":7"},
                                                       {"USER", "u"},
                                                       {"LOGNAME", "l"},
                                                       {"LANG", "fr_FR.UTF-8"},
                                                       {"PAGER", "less"}});
    // The result has its own fixed order, not that of the environment. LC_TYPE and PAGER are set
    // but left out, and COLORTERM appears because true colour is on.
    EXPECT_EQ(childEnvironment("vt100", TrueColor::on),
              (std::vector<std::string>{"TERM=vt100", "COLORTERM=truecolor", "LANG=fr_FR.UTF-8",
                                        "LOGNAME=l", "USER=u", "DISPLAY=:7", "LC_CTYPE=de_DE.UTF-8",
                                        "HOME=/h"}));
}

TEST(ChildEnvironment, DefaultShellIsAnExecutablePath) {
    std::string shell = defaultShell();
    ASSERT_FALSE(shell.empty());
    EXPECT_EQ(shell.front(), '/');
    EXPECT_EQ(::access(shell.c_str(), X_OK), 0);
}

} // namespace
} // namespace brisel
