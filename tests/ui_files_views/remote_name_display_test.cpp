/*
 * Checks the text shown for a remote file name: each case passes UTF-8 bytes through
 * remoteNameForDisplay and compares the result as UTF-8. Names holding direction controls or
 * right-to-left letters are expected inside one isolate pair, so their direction can't reorder the
 * text around them.
 */
#include <gtest/gtest.h>

#include <support/case_names.h>
#include <ui/files/views/remote_name_display.h>

namespace nerim {
namespace {

using test::PrintTo; // NOLINT(misc-unused-using-decls): prints cases by name

struct NameCase {
    // Becomes part of the test's name, so it must be unique among the cases.
    const char* name;
    const char* remote; // UTF-8
    const char* shown;  // UTF-8
};

class RemoteNameDisplay : public ::testing::TestWithParam<NameCase> {};

// Drawn raw, "photo", U+202E, "gpj.exe" would read as photoexe.jpg; with the control spelled out,
// the real .exe ending stays in sight.
TEST_P(RemoteNameDisplay, ShowsControlsAndIsolatesDirection) {
    EXPECT_EQ(remoteNameForDisplay(std::string_view(GetParam().remote)).toStdString(),
              GetParam().shown);
}

// U+2068 and U+2069 isolate; the controls of a name become visible marks.
INSTANTIATE_TEST_SUITE_P(
    Names, RemoteNameDisplay,
    ::testing::Values(
        NameCase{"PlainNameUnchanged", "notes.txt", "notes.txt"},
        NameCase{"RightToLeftOverrideShown", "photo\u202Egpj.exe",
                 "\u2068photo<U+202E>gpj.exe\u2069"},
        NameCase{"EveryControlShown",
                 "\u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069\u200E"
                 "\u200F\u061C",
                 "\u2068<U+202A><U+202B><U+202C><U+202D><U+2066><U+2067><U+2068><U+2069>"
                 "<U+200E><U+200F><U+061C>\u2069"},
        NameCase{"HebrewIsolated", "\u05E9\u05DC\u05D5\u05DD.txt",
                 "\u2068\u05E9\u05DC\u05D5\u05DD.txt\u2069"},
        NameCase{"ArabicIsolated", "\u0645\u0644\u0641", "\u2068\u0645\u0644\u0641\u2069"},
        NameCase{"OtherInvisiblesUntouched", "a\u200Bb", "a\u200Bb"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace nerim
