#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <core/text/text_format.h>

namespace nerim {
namespace {

struct FormatCase {
    const char* name;
    const char* format;
    std::vector<FormatArgument> arguments;
    const char* expected;

    // Case names in test output, not the bytes of the value.
    friend void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.name; }
};

class FormatTextTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTextTest, FillsPlaceholdersInOrder) {
    const auto& c = GetParam();
    EXPECT_EQ(formatText(c.format, c.arguments), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormatTextTest,
    ::testing::Values(
        FormatCase{"StringAndInteger", "%@ 有 %lld 个", {"host", std::int64_t{3}}, "host 有 3 个"},
        // Integers are never grouped, whatever the locale.
        FormatCase{"NoGrouping", "第 %lld 次", {std::int64_t{1234567}}, "第 1234567 次"},
        FormatCase{"Negative", "%lld", {std::int64_t{-12}}, "-12"},
        FormatCase{
            "Unsigned", "%llu", {std::uint64_t{18446744073709551615ULL}}, "18446744073709551615"},
        FormatCase{"PlainInt", "%d%%", {42}, "42%"},
        // A translation with more placeholders than arguments shows nothing for the rest.
        FormatCase{"MissingArgumentsShowNothing", "%@ → %@ (%lld)", {"a"}, "a →  ()"},
        FormatCase{"ExtraArgumentsAreIgnored", "no placeholder", {"a", 1}, "no placeholder"},
        // A placeholder of the wrong kind shows the argument in its own form.
        FormatCase{"MismatchedKindShowsTheValue", "%lld / %@", {"text", 7}, "text / 7"},
        FormatCase{"UnknownSequenceKept", "100%s %x %", {}, "100%s %x %"},
        FormatCase{"PercentBeforePlaceholder", "%%%@", {"x"}, "%x"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FormatPlaceholdersTest, ListsPlaceholdersButNotEscapes) {
    EXPECT_EQ(formatPlaceholders("%@ %% %lld %llu %d %q"),
              (std::vector<std::string>{"%@", "%lld", "%llu", "%d"}));
    EXPECT_TRUE(formatPlaceholders("100%%").empty());
}

} // namespace
} // namespace nerim
