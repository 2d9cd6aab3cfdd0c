/*
 * Runs a table of port texts through two functions. Each row states the exact number parsePortText
 * must return and whether acceptablePort must yield a value, and one parameterized test checks
 * both.
 */
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include <ui/forwarding/model/nerim_port_text.h>

namespace nerim {
namespace {

struct PortCase {
    const char* name;
    std::string text;
    // Holds nullopt when the text must be refused; 0 is a real parse result, so "0" and "" expect
    // different values.
    std::optional<std::uint16_t> parsed;
    // Kept apart from parsed because zero parses yet is no acceptable port: "-0" expects 0 and
    // false.
    bool acceptable;

    friend void PrintTo(const PortCase& c, std::ostream* out) { *out << c.name; }
};

class PortTexts : public ::testing::TestWithParam<PortCase> {};

TEST_P(PortTexts, ParseExactly) {
    const auto& c = GetParam();
    EXPECT_EQ(parsePortText(c.text), c.parsed);
    EXPECT_EQ(acceptablePort(c.text).has_value(), c.acceptable);
}

// The case names become test names, so they must be unique and free of spaces or dashes. 65536
// would wrap to 0 in sixteen bits, so expecting nullopt there catches a truncating conversion.
INSTANTIATE_TEST_SUITE_P(
    Cases, PortTexts,
    ::testing::Values(PortCase{"Plain", "80", 80, true}, PortCase{"PlusSign", "+80", 80, true},
                      PortCase{"LeadingBlank", " 80", std::nullopt, false},
                      PortCase{"TrailingBlank", "80 ", std::nullopt, false},
                      PortCase{"InnerBlank", "8 0", std::nullopt, false},
                      PortCase{"Zero", "0", 0, false}, PortCase{"MinusZero", "-0", 0, false},
                      PortCase{"MinusZeros", "-000", 0, false},
                      PortCase{"MinusEighty", "-80", std::nullopt, false},
                      PortCase{"Highest", "65535", 65535, true},
                      PortCase{"AboveHighest", "65536", std::nullopt, false},
                      PortCase{"FarAbove", "99999999999999999999", std::nullopt, false},
                      PortCase{"LeadingZeros", "0080", 80, true},
                      PortCase{"Empty", "", std::nullopt, false},
                      PortCase{"LoneSign", "+", std::nullopt, false},
                      PortCase{"TwoSigns", "++80", std::nullopt, false},
                      PortCase{"Letters", "abc", std::nullopt, false},
                      PortCase{"FullWidthDigits", "\xEF\xBC\x98\xEF\xBC\x90", std::nullopt, false},
                      PortCase{"Newline", "80\n", std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace nerim
