// PNG acceptance and decoding against ImageMagick's own decoding of the same files.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <support/case_names.h>
#include <support/run_command.h>
#include <support/temporary_folder.h>
#include <terminal/images/kitty_graphics_payload.h>
#include <terminal/images/kitty_png.h>

#include "kitty_harness.h"

namespace brisel::testing {
namespace {

using nerim::test::PrintTo; // NOLINT(misc-unused-using-decls)
namespace fs = std::filesystem;

// The value is a high-water mark that never falls, so only its growth between two calls says
// anything. Memory use that stays under an earlier peak does not show. Linux reports it in KiB;
// other systems may use another unit.
long peakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A file that cannot be opened reads as empty bytes without an error, so callers have to notice
// through a later check such as the size comparison.
Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct PngCase {
    const char* name;
    std::vector<std::string> options; // before the output file
    std::string output;               // ImageMagick's output format prefix and file name
    // Largest difference allowed for each byte. It is 1 only for the 16-bit case, where samples
    // have to be brought down to eight bits; the others must match exactly.
    int tolerance;
};

class PngDecoding : public ::testing::TestWithParam<PngCase> {};

// A 7x5 picture with colour and alpha gradients (a palette image keeps fewer colours).
const std::vector<std::string> source = {
    "convert",  "-size",     "7x5", "gradient:rgba(255,0,0,0.25)-rgba(0,64,255,0.9)",
    "(",        "-size",     "7x5", "gradient:",
    "-rotate",  "90",        ")",   "-compose",
    "multiply", "-composite"};

// Makes a PNG with one convert run, has a second run turn that same file into raw RGBA, and holds
// the decoder's output against those bytes.
TEST_P(PngDecoding, GivesImageMagicksPixels) {
    const PngCase& c = GetParam();
    nerim::test::TemporaryFolder folder;
    const fs::path file = folder.path() / "image.png";
    // Copied because the source arguments are shared by the cases. Options have to come after the
    // picture and before the output name, as convert works through its arguments in order.
    std::vector<std::string> make = source;
    make.insert(make.end(), c.options.begin(), c.options.end());
    make.push_back(c.output + file.string());
    const auto made = nerim::test::runCommand(make);
    ASSERT_EQ(made.exitCode, 0) << made.output;
    // The reference is read back from the finished PNG rather than from the source picture, so
    // colours lost to a palette are lost on both sides and do not count as differences.
    const auto reference = nerim::test::runCommand(
        {"convert", file.string(), "-depth", "8", "rgba:" + (folder.path() / "out").string()});
    ASSERT_EQ(reference.exitCode, 0) << reference.output;
    const Bytes expected = readFile(folder.path() / "out");

    const Bytes png = readFile(file);
    EXPECT_TRUE(isAcceptableKittyPNG(png));
    EXPECT_EQ(kittyPNGPixelSize(png), (std::pair<std::int64_t, std::int64_t>{7, 5}));
    const auto decoded = decodeKittyPNGToRGBA(png);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width, 7);
    EXPECT_EQ(decoded->height, 5);
    // The loop below indexes the decoded bytes by the expected length, so the lengths must agree
    // first: 7 * 5 pixels of four bytes are 140. An empty reference file also fails here.
    ASSERT_EQ(decoded->bytes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Stops at the first byte that differs, so a wrong picture gives one message instead of up
        // to 140.
        ASSERT_NEAR(decoded->bytes[i], expected[i], c.tolerance) << "byte " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PngDecoding,
    ::testing::Values(
        PngCase{"Rgba8", {"-depth", "8"}, "PNG32:", 0},
        PngCase{"Rgba16", {"-depth", "16"}, "PNG64:", 1}, PngCase{"Palette", {}, "PNG8:", 0},
        PngCase{"Grey", {"-alpha", "off", "-colorspace", "Gray", "-depth", "8"}, "PNG:", 0},
        PngCase{"Interlaced", {"-depth", "8", "-interlace", "PNG"}, "PNG32:", 0}),
    [](const auto& info) { return std::string(info.param.name); });

class PngRefusal : public ::testing::Test {
protected:
    // Expects rather than asserts success, because a fatal assertion can only be used in a
    // function that returns nothing. Each call writes the same file name, so a test keeps the
    // returned bytes, not the file.
    Bytes make(const std::string& size, const std::string& picture = "xc:red") {
        const fs::path file = folder.path() / "image.png";
        const auto made =
            nerim::test::runCommand({"convert", "-size", size, picture, "PNG32:" + file.string()});
        EXPECT_EQ(made.exitCode, 0) << made.output;
        return readFile(file);
    }
    // The PNG with its header's size replaced (and the header's CRC made right again).
    static Bytes withHeaderSize(Bytes png, std::uint32_t width, std::uint32_t height) {
        // Writes four bytes with the highest first, as PNG stores its integers: 8,000 is 0x1F40
        // and becomes 00 00 1F 40.
        const auto put = [&png](std::size_t at, std::uint32_t value) {
            for (int i = 0; i < 4; ++i) {
                png[at + static_cast<std::size_t>(i)] =
                    static_cast<std::uint8_t>(value >> (24 - 8 * i));
            }
        };
        // The signature takes 8 bytes and the chunk's length and type 4 each, which puts the width
        // at 16 and the height at 20.
        put(16, width);
        put(20, height);
        // Has to follow both size writes, since the checksum covers them: 4 type bytes and 13 data
        // bytes from offset 12, stored right behind at 29. With a stale checksum the picture could
        // be refused for that instead of its size.
        put(29, static_cast<std::uint32_t>(crc32(0, png.data() + 12, 17)));
        return png;
    }
    nerim::test::TemporaryFolder folder;
};

// One pixel past the widest side accepted. The size can still be read from such a file, while
// acceptance, decoding and the graphics command each refuse it.
TEST_F(PngRefusal, TooWideIsRefusedBeforeDecoding) {
    const Bytes png = make("10001x1");
    EXPECT_EQ(kittyPNGPixelSize(png), (std::pair<std::int64_t, std::int64_t>{10001, 1}));
    EXPECT_FALSE(isAcceptableKittyPNG(png));
    EXPECT_EQ(decodeKittyPNGToRGBA(png), std::nullopt);
    KittyHarness h;
    h.command("i=1,f=100", base64(png));
    EXPECT_EQ(h.takeReplies(), "Gi=1;EINVAL: bad payload");
}

TEST_F(PngRefusal, TruncatedIsNotDecoded) {
    Bytes png = make("40x40", "plasma:");
    // Half the file keeps the header whole and loses the end of the pixel data, so the decoder has
    // to notice the missing data itself.
    png.resize(png.size() / 2);
    EXPECT_EQ(decodeKittyPNGToRGBA(png), std::nullopt);
    // Twenty bytes end right after the width, so the header has no height.
    EXPECT_FALSE(isAcceptableKittyPNG(Bytes(png.begin(), png.begin() + 20)));
    EXPECT_FALSE(isAcceptableKittyPNG(bytesOf("not a png at all")));
}

// Chunk lengths and header sizes are outside input: a small payload must not make the
// decoder read past it or make room for pixels its compressed data cannot hold.
TEST_F(PngRefusal, HeaderClaimsBeyondTheDataAreRefused) {
    const Bytes small = make("4x3");
    // Guards the iterator below, which would otherwise point past the end of a shorter file.
    ASSERT_GT(small.size(), 33U);
    const auto headerEnd = small.begin() + 33; // signature and IHDR

    Bytes overrunning(small.begin(), headerEnd);
    // The first four bytes announce 0x60606062 = 1,616,928,866 bytes of text, but only three
    // follow before the real chunks resume.
    const Bytes text = {0x60, 0x60, 0x60, 0x62, 't', 'E', 'X', 't', 'k', 0, 'v'};
    overrunning.insert(overrunning.end(), text.begin(), text.end());
    overrunning.insert(overrunning.end(), headerEnd, small.end());
    // Taken after the PNG has been made and just before the calls, so the growth measured belongs
    // to them.
    const long peakBefore = peakResidentKiB();
    EXPECT_EQ(kittyPNGPixelSize(overrunning), std::nullopt);
    EXPECT_EQ(decodeKittyPNGToRGBA(overrunning), std::nullopt);
    EXPECT_LT(peakResidentKiB() - peakBefore, 256L * 1024) << "a 1.5 GiB text chunk was believed";

    // The same few bytes of pixel data under a header of 8,000 x 8,000 (within the image
    // budget, so that only the data check refuses it).
    const Bytes huge = withHeaderSize(small, 8'000, 8'000);
    // Acceptance goes by the declared size: 8,000 * 8,000 * 4 = 256,000,000 bytes fit. Decoding is
    // what compares that claim with the data.
    EXPECT_TRUE(isAcceptableKittyPNG(huge));
    EXPECT_EQ(decodeKittyPNGToRGBA(huge), std::nullopt);
}

// 10,000 x 6,711 is within the widest side but beyond the image budget.
TEST_F(PngRefusal, ADeclaredSizeBeyondTheImageBudgetIsRefused) {
    const Bytes small = make("4x3");
    // At four bytes a pixel this is 268,440,000 bytes, while the height of 6,710 below gives
    // 268,400,000. The budget lies between the two, so one row decides.
    EXPECT_FALSE(isAcceptableKittyPNG(withHeaderSize(small, 10'000, 6'711)));
    EXPECT_EQ(decodeKittyPNGToRGBA(withHeaderSize(small, 10'000, 6'711)), std::nullopt);
    EXPECT_TRUE(isAcceptableKittyPNG(withHeaderSize(small, 10'000, 6'710)));
}

// Counterweight to the refusals above: a check of declared size against data must leave room for
// real pictures that compress very well.
TEST_F(PngRefusal, HighlyCompressedImageStillDecodes) {
    const Bytes png = make("4000x4000", "xc:black");
    // Makes sure the picture is an extreme one: 64,000,000 decoded bytes from fewer than 200,000
    // is a ratio above 320.
    ASSERT_LT(png.size(), 200'000U);
    const auto decoded = decodeKittyPNGToRGBA(png);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->bytes.size(), 4000U * 4000U * 4U);
}

TEST_F(PngRefusal, FormatHundredStoresTheEncodedBytes) {
    const Bytes png = make("3x2");
    KittyHarness h;
    h.command("i=1,f=100", base64(png));
    EXPECT_EQ(h.takeReplies(), "Gi=1;OK");
    EXPECT_EQ(h.state().imagesById().at(1).payload->bytes(), png);
    // The total counts the encoded size, not the 3 * 2 * 4 = 24 bytes the pixels would take once
    // decoded.
    EXPECT_EQ(h.state().totalImageBytes(), static_cast<std::int64_t>(png.size()));
}

} // namespace
} // namespace brisel::testing
