// PNG acceptance and decoding against ImageMagick's own decoding of the same files.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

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

Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct PngCase {
    const char* name;
    std::vector<std::string> options; // before the output file
    std::string output;               // ImageMagick's output format prefix and file name
    int tolerance;
};

class PngDecoding : public ::testing::TestWithParam<PngCase> {};

// A 7x5 picture with colour and alpha gradients (a palette image keeps fewer colours).
const std::vector<std::string> source = {
    "convert",  "-size",     "7x5", "gradient:rgba(255,0,0,0.25)-rgba(0,64,255,0.9)",
    "(",        "-size",     "7x5", "gradient:",
    "-rotate",  "90",        ")",   "-compose",
    "multiply", "-composite"};

TEST_P(PngDecoding, GivesImageMagicksPixels) {
    const PngCase& c = GetParam();
    nerim::test::TemporaryFolder folder;
    const fs::path file = folder.path() / "image.png";
    std::vector<std::string> make = source;
    make.insert(make.end(), c.options.begin(), c.options.end());
    make.push_back(c.output + file.string());
    const auto made = nerim::test::runCommand(make);
    ASSERT_EQ(made.exitCode, 0) << made.output;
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
    ASSERT_EQ(decoded->bytes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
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
    Bytes make(const std::string& size, const std::string& picture = "xc:red") {
        const fs::path file = folder.path() / "image.png";
        const auto made =
            nerim::test::runCommand({"convert", "-size", size, picture, "PNG32:" + file.string()});
        EXPECT_EQ(made.exitCode, 0) << made.output;
        return readFile(file);
    }
    nerim::test::TemporaryFolder folder;
};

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
    png.resize(png.size() / 2);
    EXPECT_EQ(decodeKittyPNGToRGBA(png), std::nullopt);
    EXPECT_FALSE(isAcceptableKittyPNG(Bytes(png.begin(), png.begin() + 20)));
    EXPECT_FALSE(isAcceptableKittyPNG(bytesOf("not a png at all")));
}

TEST_F(PngRefusal, FormatHundredStoresTheEncodedBytes) {
    const Bytes png = make("3x2");
    KittyHarness h;
    h.command("i=1,f=100", base64(png));
    EXPECT_EQ(h.takeReplies(), "Gi=1;OK");
    EXPECT_EQ(h.state().imagesById().at(1).payload->bytes(), png);
    EXPECT_EQ(h.state().totalImageBytes(), static_cast<std::int64_t>(png.size()));
}

} // namespace
} // namespace brisel::testing
