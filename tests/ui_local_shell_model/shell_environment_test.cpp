/*
 * Table tests for how an application's environment becomes the one a local shell starts with. The
 * first table fixes which entries are dropped, that the others keep their order, and that three
 * terminal entries follow at the end. The second checks that the launch values take their shell
 * from those same entries and carry the same environment.
 */
#include <gtest/gtest.h>

#include <ui/local_shell/model/nerim_shell_environment.h>

namespace nerim {
namespace {

using Entries = std::vector<std::string>;

TEST(ShellEnvironment, DropsTheApplicationsOwnSettingsAndNamesTheTerminal) {
    struct Case {
        const char* name;
        Entries application;
        Entries expected;
    };
    // Lists are compared entry by entry, so order counts. With TERM=dumb and TERM=vt100 both
    // given, both must go, or a first-match lookup would find the old value. PAGERS and XPAGER
    // stay although PAGER goes, as the whole text before the equals sign must match.
    const std::vector<Case> cases = {
        {"empty", {}, {"TERM=xterm-256color", "COLORTERM=truecolor", "TERM_PROGRAM=Nerim"}},
        {"pagers, colours and sizes go",
         {"PAGER=less", "HOME=/h", "NO_COLOR=1", "GIT_PAGER=cat", "GIT_PAGER_IN_USE=1",
          "COLUMNS=80", "LINES=24", "PATH=/bin"},
         {"HOME=/h", "PATH=/bin", "TERM=xterm-256color", "COLORTERM=truecolor",
          "TERM_PROGRAM=Nerim"}},
        {"start tokens go",
         {"DESKTOP_STARTUP_ID=x_TIME1", "XDG_ACTIVATION_TOKEN=abc", "A=1"},
         {"A=1", "TERM=xterm-256color", "COLORTERM=truecolor", "TERM_PROGRAM=Nerim"}},
        {"terminal values replaced once",
         {"TERM=dumb", "COLORTERM=24bit", "TERM_PROGRAM=other", "TERM=vt100"},
         {"TERM=xterm-256color", "COLORTERM=truecolor", "TERM_PROGRAM=Nerim"}},
        {"only whole names match",
         {"PAGERS=1", "XPAGER=2", "TERMINFO=/t"},
         {"PAGERS=1", "XPAGER=2", "TERMINFO=/t", "TERM=xterm-256color", "COLORTERM=truecolor",
          "TERM_PROGRAM=Nerim"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nerimShellEnvironment(c.application), c.expected) << c.name;
    }
}

TEST(ShellEnvironment, TheShellComesFromShellElseTheDefault) {
    struct Case {
        const char* name;
        Entries application;
        std::string shell;
    };
    // A SHELL that is present but empty counts as unset, so the second argument is used.
    const std::vector<Case> cases = {
        {"set", {"SHELL=/bin/dash"}, "/bin/dash"},
        {"empty", {"SHELL="}, "/usr/bin/fallback"},
        {"unset", {"HOME=/h"}, "/usr/bin/fallback"},
        {"first of two, as getenv", {"SHELL=/bin/bash", "SHELL=/bin/dash"}, "/bin/bash"},
    };
    for (const Case& c : cases) {
        const NerimShellLaunch launch = nerimShellLaunch(c.application, "/usr/bin/fallback");
        EXPECT_EQ(launch.shell, c.shell) << c.name;
        EXPECT_EQ(launch.args, Entries{"-l"}) << c.name;
        EXPECT_EQ(launch.environment, nerimShellEnvironment(c.application)) << c.name;
    }
}

} // namespace
} // namespace nerim
