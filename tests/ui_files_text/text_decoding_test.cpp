/*
 * Checks how raw bytes become lines with an encoding name, and how documents, SFTP versions and
 * the size error are built around them. A table of byte strings runs through one parameterized
 * test, which expects either exact lines or a refusal. The remaining tests build their values
 * directly and need no server or cache.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <protocol/sha256.h>
#include <ui/files/text/nerim_remote_text_cache_error.h>
#include <ui/files/text/nerim_remote_text_decoding.h>

namespace nerim {
namespace {

using namespace std::string_literals;

struct DecodingCase {
    // Also becomes the suffix of the test's name, so it must be unique and consist of letters and
    // digits.
    const char* name;
    // A std::string rather than a C string, so that zero bytes count as content.
    std::string bytes;
    std::optional<std::vector<std::string>> lines; // none: refused
    // Stays empty for refused cases, where it is not compared.
    const char* encoding = "";
};

// GoogleTest prints a failing parameter through this operator, so the report shows the case name
// instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const DecodingCase& c) {
    return out << c.name;
}

class Decoding : public ::testing::TestWithParam<DecodingCase> {};

TEST_P(Decoding, CutsLinesOrRefuses) {
    const auto& c = GetParam();
    if (!c.lines) {
        try {
            decodeRemoteText(c.bytes);
            // Reached only when nothing was thrown; FAIL records the failure and leaves the test.
            FAIL() << "decoded";
        } catch (const NerimRemoteTextCacheError& error) {
            EXPECT_EQ(error.kind(), NerimRemoteTextCacheErrorKind::unsupportedEncoding);
        }
        return;
    }
    const auto decoded = decodeRemoteText(c.bytes);
    std::vector<std::string> lines;
    lines.reserve(decoded.lines->count());
    for (std::size_t i = 0; i < decoded.lines->count(); ++i) {
        // Copies each line so that the whole list can be compared, and printed on a mismatch, as
        // plain strings.
        lines.emplace_back(decoded.lines->line(i));
    }
    EXPECT_EQ(lines, *c.lines);
    EXPECT_EQ(decoded.encodingName, c.encoding);
}

using Lines = std::vector<std::string>;

// The s suffix keeps bytes behind a zero: "a\0b"s has three bytes, while the plain literal would
// convert to just "a". In UTF16LittleEndian the mark FF FE is dropped, 61 00 gives "a", 0A 00 ends
// the line and 62 00 gives "b". A zero is refused in unmarked text but kept as a character behind
// a mark. Of several CRs before an LF only the last one goes, so "a\r\r\nb" yields "a\r" and "b".
INSTANTIATE_TEST_SUITE_P(
    Texts, Decoding,
    ::testing::Values(
        DecodingCase{"NoBytes", "", Lines{""}, "UTF-8"},
        DecodingCase{"OnlyUTF8Mark", "\xEF\xBB\xBF", Lines{""}, "UTF-8 with BOM"},
        DecodingCase{"TrailingLineFeed", "a\nb\n", Lines{"a", "b", ""}, "UTF-8"},
        DecodingCase{"SingleLineFeed", "\n", Lines{"", ""}, "UTF-8"},
        DecodingCase{"ZeroByteWithoutMark", "a\0b"s, std::nullopt},
        DecodingCase{"InvalidUTF8", "\xC3\x28", std::nullopt},
        DecodingCase{"UTF16LittleEndian", "\xFF\xFE\x61\x00\x0A\x00\x62\x00"s, Lines{"a", "b"},
                     "UTF-16 LE"},
        DecodingCase{"UTF16BigEndian", "\xFE\xFF\x00\x61"s, Lines{"a"}, "UTF-16 BE"},
        DecodingCase{"ZeroBehindUTF8Mark", "\xEF\xBB\xBF\x61\x00\x62"s, Lines{"a\0b"s},
                     "UTF-8 with BOM"},
        DecodingCase{"CRLFEndsALine", "a\r\nb\r\n", Lines{"a", "b", ""}, "UTF-8"},
        DecodingCase{"LoneCRStaysInItsLine", "a\rb\nc\r", Lines{"a\rb", "c\r"}, "UTF-8"},
        DecodingCase{"OnlyOneCRDropped", "a\r\r\nb", Lines{"a\r", "b"}, "UTF-8"},
        DecodingCase{"UTF16CRLF", "\xFF\xFE\x61\x00\x0D\x00\x0A\x00\x62\x00"s, Lines{"a", "b"},
                     "UTF-16 LE"},
        DecodingCase{"UTF16OddByteCount", "\xFF\xFE\x61\x00\x62"s, std::nullopt},
        DecodingCase{"UTF16UnpairedHighSurrogate", "\xFF\xFE\x00\xD8\x61\x00"s, std::nullopt},
        DecodingCase{"UTF16UnpairedLowSurrogate", "\xFE\xFF\xDC\x00"s, std::nullopt},
        DecodingCase{"UTF16SurrogatePair", "\xFF\xFE\x3D\xD8\x00\xDE"s, Lines{"\xF0\x9F\x98\x80"},
                     "UTF-16 LE"},
        DecodingCase{"LittleEndianMarkBeforeZeros", "\xFF\xFE\x00\x00"s, Lines{"\0"s}, "UTF-16 LE"},
        DecodingCase{"EncodedSurrogate", "\xED\xA0\x80", std::nullopt},
        DecodingCase{"BeyondUnicode", "\xF4\x90\x80\x80", std::nullopt},
        DecodingCase{"OverlongSlash", "\xC0\xAF", std::nullopt},
        DecodingCase{"TruncatedSequence", "abc\xE2\x82", std::nullopt},
        DecodingCase{"InvalidBehindUTF8Mark", "\xEF\xBB\xBF\xFF", std::nullopt},
        DecodingCase{"MultibyteText", "gr\xC3\xBC\xC3\x9F\ndone",
                     Lines{"gr\xC3\xBC\xC3\x9F", "done"}, "UTF-8"}),
    [](const auto& info) { return std::string(info.param.name); });

// The encoding is only a label here and does not affect decoding. The byte count follows the text,
// so texts of different length differ in that field as well as in their lines.
NerimRemoteTextDocument document(const std::string& text, std::string version = "v",
                                 std::string encoding = "UTF-8") {
    return NerimRemoteTextDocument(decodeRemoteText(text).lines, std::move(version),
                                   static_cast<std::int64_t>(text.size()), std::move(encoding));
}

// Documents compare by all four fields; lines compare by content, not by the bytes that were
// cut (a CR LF file and an LF file of the same lines hold equal lines).
TEST(RemoteTextDocument, EqualityCoversEveryField) {
    const auto a = document("one\ntwo");
    const auto copy = a; // NOLINT(performance-unnecessary-copy-initialization): the copy is tested
    EXPECT_EQ(copy, a);
    // Comparing addresses proves that copying a document does not duplicate its text.
    EXPECT_EQ(&copy.lines(), &a.lines()); // shared, not copied
    EXPECT_EQ(document("one\ntwo"), a);
    EXPECT_NE(document("one\ntwo", "v", "UTF-16 LE"), a);
    EXPECT_NE(document("one\ntwo", "w"), a);
    EXPECT_NE(document("one\ntwo!"), a);
    // The byte counts are 8 and 7, yet the lines match. In the next check the final LF adds an
    // empty third line, so the lines differ.
    EXPECT_TRUE(document("one\r\ntwo").sameLines(a));
    EXPECT_FALSE(document("one\ntwo\n").sameLines(a));
}

TEST(SFTPVersion, FollowsSizeAndTimeOnly) {
    NerimRemoteFile file;
    file.path = "/a";
    file.size = 10;
    file.modifiedAt = 1'700'000'000.25;
    auto listedAgain = file;
    // Path and mode change while size and time stay, and the version must not move.
    listedAgain.path = "/b";
    listedAgain.mode = 0644;
    EXPECT_EQ(sftpFileVersion(file), sftpFileVersion(listedAgain));
    // A version is the raw 32-byte SHA-256 digest, not its hexadecimal form.
    EXPECT_EQ(sftpFileVersion(file).size(), 32u);
    auto later = file;
    later.modifiedAt += 1;
    EXPECT_NE(sftpFileVersion(later), sftpFileVersion(file));
    auto bigger = file;
    bigger.size = 11;
    EXPECT_NE(sftpFileVersion(bigger), sftpFileVersion(file));
    // Size 1 and time 0.0, both big-endian.
    NerimRemoteFile one;
    one.size = 1;
    // Pins the exact input of the hash: eight bytes of size ending in 01, then the eight bytes of
    // the floating-point time, which are all zero for 0.0. Another byte order or field order would
    // change the versions.
    EXPECT_EQ(sftpFileVersion(one), sha256("\0\0\0\0\0\0\0\x01\0\0\0\0\0\0\0\0"s));
}

TEST(RemoteTextCacheError, TooLargeWritesTheFormattedSize) {
    const UserDefaults defaults(std::filesystem::path("/nonexistent/defaults.json"));
    const NerimLocalization localization(defaults, [] { return std::string("zh-Hans"); });
    // 6 MiB, that is 6 * 1,048,576 bytes, which is above the 5 MiB limit.
    const auto error = NerimRemoteTextCacheError::tooLarge(6'291'456);
    // The caller supplies the size formatter; the angle brackets show that its output, not the
    // bare number, ends up in the message.
    const auto text = error.errorDescription(
        localization, [](std::uint64_t bytes) { return "<" + std::to_string(bytes) + ">"; });
    EXPECT_EQ(text, "文件大小为 <6291456>，只读查看器最多打开 5 MB");
    // Without localization or formatter, what() returns the template with its %@ placeholder still
    // unfilled.
    EXPECT_STREQ(error.what(), "文件大小为 %@，只读查看器最多打开 5 MB");
}

} // namespace
} // namespace nerim
