/*
 * Checks that byte counts are written as short, readable sizes, both alone and inside the message
 * for a text file too large to open.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include <core/platform/user_defaults.h>
#include <ui/files/text/nerim_remote_text_cache_error.h>
#include <ui/nerim_byte_count.h>

namespace nerim {
namespace {

// The lambda keeps the pointer, not a copy, so the language must be a string that outlives the
// result, such as a literal.
NerimLocalization localizationIn(const UserDefaults& defaults, const char* language) {
    return NerimLocalization(defaults, [language] { return std::string(language); });
}

// Decimal units, never a raw number of bytes, in the language's locale.
TEST(ByteCount, WritesDecimalUnits) {
    const UserDefaults defaults(std::filesystem::path("/nonexistent/defaults.json"));
    const auto english = localizationIn(defaults, "en");
    EXPECT_EQ(nerimByteCountText(english, 6'291'456), "6.3 MB");
    EXPECT_EQ(nerimByteCountText(english, 1'000), "1.0 kB");
    const auto chinese = localizationIn(defaults, "zh-Hans");
    const auto description = NerimRemoteTextCacheError::tooLarge(6'291'456).errorDescription(
        chinese, [&](std::uint64_t bytes) { return nerimByteCountText(chinese, bytes); });
    EXPECT_EQ(description,
              "文件大小为 " + nerimByteCountText(chinese, 6'291'456) + "，只读查看器最多打开 5 MB");
    // The expected text above uses the same formatter, so the number is also checked on its own.
    EXPECT_NE(description.find("6.3"), std::string::npos);
}

} // namespace
} // namespace nerim
