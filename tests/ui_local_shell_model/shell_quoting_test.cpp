/*
 * Tests for writing file names as text that a shell reads back as the same names. Tables check the
 * exact quoted form and the names that are refused because they hold control characters. The last
 * test then hands quoted hostile names to real shells and compares what they print with the
 * originals.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include <support/run_command.h>
#include <support/temporary_folder.h>
#include <ui/local_shell/model/nerim_shell_quoting.h>

namespace nerim {
namespace {

TEST(ShellQuoting, QuotesEveryNameAndKeepsEveryOtherCharacter) {
    struct Case {
        const char* name;
        std::vector<std::string> names;
        std::string text;
    };
    // Each name is followed by a blank, the last one too, so a list of two ends in a blank. An
    // empty name needs a pair of quotes, since a backslash form would leave no argument at all.
    const std::vector<Case> cases = {
        {"blank and quote", {"/tmp/a b", "/tmp/it's"}, "/tmp/a\\ b /tmp/it\\'s "},
        {"empty name", {""}, "'' "},
        {"shell syntax stays literal", {"/t/$HOME`x`\\*?!"}, "/t/\\$HOME\\`x\\`\\\\\\*\\?\\! "},
        {"UTF-8 beyond C1",
         {"/t/caf\xc3\xa9\xc2\xa0\xe2\x80\x94"},
         "/t/caf\xc3\xa9\xc2\xa0\xe2\x80\x94 "},
        {"Latin-1 letters", {"/t/caf\xe9\xff"}, "/t/caf\xe9\xff "},
        {"nothing dropped", {}, ""},
    };
    for (const Case& c : cases) {
        // An empty list gives an empty text, which is a value; nullopt is kept for refusal.
        EXPECT_EQ(nerimShellQuotedPaths(c.names), std::optional(c.text)) << c.name;
    }
}

TEST(ShellQuoting, RefusesNamesWithControlCharacters) {
    struct Case {
        const char* name;
        std::string text;
        bool control;
    };
    // C1 is U+0080 to U+009F. The bytes c2 9b decode to U+009B and are refused, while c2 a0 is
    // U+00A0, just past the end. In e2 80 9c the last two bytes look like C1 but belong to one
    // character, so they pass; cut to e2 80, the 80 stands alone and counts.
    const std::vector<Case> cases = {
        {"backspace", "a\bb", true},
        {"carriage return", "a\rid", true},
        {"line feed", "a\nb", true},
        {"tab", "a\tb", true},
        {"NUL", std::string("a\0b", 3), true},
        {"ctrl-U", "\x15", true},
        {"DEL", "a\x7f", true},
        {"C1 CSI as a character", "a\xc2\x9b", true},
        {"C1 NEL as a character", "\xc2\x85", true},
        {"lone C1 byte", "a\x9b", true},
        {"no-break space is not C1", "a\xc2\xa0", false},
        {"continuation bytes inside UTF-8", "\xe2\x80\x9c", false},
        {"overlong form of CSI is not UTF-8", "\xc1\x9b", true},
        {"truncated sequence then C1 byte", "\xe2\x80", true},
        {"plain", "/tmp/plain", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nerimHoldsControlCharacter(c.text), c.control) << c.name;
        // One bad name refuses the whole list: /ok alone would be quoted, but beside a refused
        // name there is no text.
        EXPECT_EQ(nerimShellQuotedPaths({"/ok", c.text}).has_value(), !c.control) << c.name;
    }
}

// The local shell is the user's own: every shell a user may have must read the dropped text as
// the very names, and run nothing of them.
TEST(ShellQuoting, EveryShellReadsHostileNamesLiterally) {
    const std::vector<std::string> names = {
        "x\\'; touch PWNED; #",
        "it's \"quoted\" \\ back",
        "$(touch PWNED)`touch PWNED`$HOME${HOME}",
        "(touch PWNED); {a,b} [ab]* ? ~root %self !! ^x &|<>=",
        "\\n\\e\\x41\\u0041\\101",
        "-n",
        "/a path/with.dots_and-dashes",
        "",
        "caf\xc3\xa9 \xe2\x80\x94 \xe6\x96\x87",
        "Latin-1 caf\xe9\xff",
    };
    const auto quoted = nerimShellQuotedPaths(names);
    ASSERT_TRUE(quoted);
    std::string expected;
    for (const std::string& name : names) {
        expected += "[" + name + "]\n";
    }
    // A folder of this run's own: a file an earlier run left must not decide the check.
    const test::TemporaryFolder scratch;
    const auto& folder = scratch.path();
    for (const char* shell : {"sh", "bash", "zsh", "fish"}) {
        // The quoted names go into the command unprotected, so the shell itself parses them.
        // printf repeats its format for each argument, giving one bracketed line per name and []
        // for the empty one. env -C sets the working folder, so a touch that did run would leave
        // PWNED where the check looks.
        const auto result = test::runCommand(
            {"env", "-C", folder.string(), shell, "-c", "printf '[%s]\\n' " + *quoted});
        EXPECT_EQ(result.exitCode, 0) << shell << ": " << result.output;
        EXPECT_EQ(result.output, expected) << shell;
        EXPECT_FALSE(std::filesystem::exists(folder / "PWNED")) << shell;
    }
}

} // namespace
} // namespace nerim
