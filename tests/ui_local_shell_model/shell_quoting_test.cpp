#include <gtest/gtest.h>

#include <ui/local_shell/model/nerim_shell_quoting.h>

namespace nerim {
namespace {

TEST(ShellQuoting, QuotesEveryNameAndKeepsEveryOtherCharacter) {
    struct Case {
        const char* name;
        std::vector<std::string> names;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"blank and quote", {"/tmp/a b", "/tmp/it's"}, "'/tmp/a b' '/tmp/it'\\''s' "},
        {"empty name", {""}, "'' "},
        {"shell syntax stays literal", {"/t/$HOME`x`\\*?!"}, "'/t/$HOME`x`\\*?!' "},
        {"UTF-8 beyond C1",
         {"/t/caf\xc3\xa9\xc2\xa0\xe2\x80\x94"},
         "'/t/caf\xc3\xa9\xc2\xa0\xe2\x80\x94' "},
        {"Latin-1 letters", {"/t/caf\xe9\xff"}, "'/t/caf\xe9\xff' "},
        {"nothing dropped", {}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nerimShellQuotedPaths(c.names), std::optional(c.text)) << c.name;
    }
}

TEST(ShellQuoting, RefusesNamesWithControlCharacters) {
    struct Case {
        const char* name;
        std::string text;
        bool control;
    };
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
        EXPECT_EQ(nerimShellQuotedPaths({"/ok", c.text}).has_value(), !c.control) << c.name;
    }
}

} // namespace
} // namespace nerim
