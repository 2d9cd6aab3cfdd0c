// Real sixel producers: img2sixel, ImageMagick and chafa. Their output decodes to the pixels
// libsixel's own sixel2png decodes from the same bytes (within 1 per channel: percents are
// truncated here and rounded there), at the size the raster attributes give; and img2sixel run
// on the headless terminal's pseudo-terminal leaves one image of the picture's size.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>

#include <gtest/gtest.h>
#include <png.h>

#include <support/run_command.h>
#include <support/temporary_folder.h>

#include "image_peer.h"
#include "sixel_harness.h"

namespace brisel::testing {
namespace {

namespace fs = std::filesystem;

bool allInstalled(std::initializer_list<const char*> programs) {
    for (const char* program : programs) {
        if (!ImagePeer::installed(program)) {
            return false;
        }
    }
    return true;
}

// ASSERT_EQ returns from this function alone: a failing command marks the test as failed, but the
// caller goes on with its next statement.
void run(const std::vector<std::string>& argv) {
    const auto result = nerim::test::runCommand(argv);
    ASSERT_EQ(result.exitCode, 0) << argv.front() << ": " << result.output;
}

// Binary mode keeps the sixel bytes unchanged. A file that cannot be opened reads as an empty
// string.
std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// A photograph-like picture (ImageMagick's plasma, fixed seed).
fs::path makePlasma(const fs::path& folder, int width, int height) {
    // The size is part of the name, so pictures of different sizes can share a folder.
    fs::path file =
        folder / ("plasma-" + std::to_string(width) + "x" + std::to_string(height) + ".png");
    run({"convert", "-seed", "11", "-size", std::to_string(width) + "x" + std::to_string(height),
         "plasma:fractal", "-depth", "8", file.string()});
    return file;
}

/// A PNG as 8-bit RGBA through libpng.
RecordedImage readPNG(const fs::path& file) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // The size stays -1 x -1 until both libpng steps have succeeded, so a failed read cannot pass
    // for a picture.
    RecordedImage out{{}, -1, -1};
    if (png_image_begin_read_from_file(&image, file.c_str()) == 0) {
        return out;
    }
    // The format has to be set between the two libpng calls: it makes the second one convert to
    // RGBA whatever the file holds, and PNG_IMAGE_SIZE on the next line depends on it.
    image.format = PNG_FORMAT_RGBA;
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means tightly packed rows, the layout RecordedImage::at expects.
    if (png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return out;
    }
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    return out;
}

/// The width and height the raster attributes ("Pan;Pad;Ph;Pv) state.
std::optional<std::pair<int, int>> rasterSize(const std::string& sixel) {
    // The first quote starts the raster attributes: "1;1;800;450 gives {800, 450}.
    const std::size_t at = sixel.find('"');
    if (at == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream in(sixel.substr(at + 1));
    int aspectNumerator = 0;
    int aspectDenominator = 0;
    int width = 0;
    int height = 0;
    char first = 0;
    char second = 0;
    char third = 0;
    // The three separators must all be semicolons. Reading the height stops at the first character
    // that is no part of a number, so the sixel data after it does no harm.
    if (!(in >> aspectNumerator >> first >> aspectDenominator >> second >> width >> third >>
          height) ||
        first != ';' || second != ';' || third != ';') {
        return std::nullopt;
    }
    return std::pair{width, height};
}

// Takes a complete sixel string with its own framing, unlike SixelHarness::decode, which adds it.
// The terminal is new for each call, so exactly one recorded image means the string made exactly
// one.
RecordedImage decodeHere(const std::string& sixel) {
    SixelHarness harness;
    harness.feed(sixel);
    if (harness.delegate->images.size() != 1) {
        return {{}, -1, -1};
    }
    return std::move(harness.delegate->images.back());
}

/// Every channel of every pixel within 1 of libsixel's decode of the same file.
void expectLikeLibsixel(const RecordedImage& ours, const fs::path& sixelFile,
                        const fs::path& folder) {
    // The stem keeps the two decodes of one test apart: img2sixel.six becomes
    // img2sixel-libsixel.png.
    const fs::path decoded = folder / (sixelFile.stem().string() + "-libsixel.png");
    run({"sixel2png", "-i", sixelFile.string(), "-o", decoded.string()});
    const RecordedImage theirs = readPNG(decoded);
    // Sizes are settled with ASSERT first, because the loop indexes both pixel arrays with one
    // counter.
    ASSERT_EQ(ours.width, theirs.width);
    ASSERT_EQ(ours.height, theirs.height);
    ASSERT_EQ(ours.pixels.size(), theirs.pixels.size());
    std::size_t differing = 0;
    std::size_t first = 0;
    for (std::size_t i = 0; i < ours.pixels.size(); ++i) {
        // The casts to int let the difference go negative before std::abs. 127 against 128 passes,
        // 127 against 129 is counted.
        if (std::abs(int(ours.pixels[i]) - int(theirs.pixels[i])) > 1) {
            // Moves only on the first mismatch, so the message below names the earliest byte
            // however many differ.
            first = differing == 0 ? i : first;
            ++differing;
        }
    }
    // One expectation after the loop gives one failure with a count, where a check per byte could
    // print millions of lines for the 3840 x 2160 picture.
    EXPECT_EQ(differing, 0U) << "first at byte " << first << ": " << int(ours.pixels[first])
                             << " against " << int(theirs.pixels[first]);
}

struct PictureSize {
    int width;
    int height;
    friend void PrintTo(const PictureSize& c, std::ostream* out) {
        *out << c.width << "x" << c.height;
    }
};

// Runs once per picture size. A skip in SetUp keeps the test body from running at all, so the body
// can take the three programs for granted.
class SixelPeers : public ::testing::TestWithParam<PictureSize> {
protected:
    void SetUp() override {
        if (!allInstalled({"convert", "img2sixel", "sixel2png"})) {
            GTEST_SKIP() << "ImageMagick or libsixel-bin is not installed";
        }
    }
    nerim::test::TemporaryFolder folder;
};

TEST_P(SixelPeers, Img2sixelAndImageMagickDecodeLikeLibsixel) {
    const auto [width, height] = GetParam();
    const fs::path picture = makePlasma(folder.path(), width, height);

    const fs::path fromLibsixel = folder.path() / "img2sixel.six";
    run({"img2sixel", "-o", fromLibsixel.string(), picture.string()});
    const std::string sixel = readFile(fromLibsixel);
    const RecordedImage ours = decodeHere(sixel);
    // Checking the size in the bytes themselves tells a producer that wrote another size from a
    // decoder that misread it.
    ASSERT_EQ(rasterSize(sixel), (std::pair{width, height}));
    EXPECT_EQ(ours.width, width);
    EXPECT_EQ(ours.height, height);
    expectLikeLibsixel(ours, fromLibsixel, folder.path());

    const fs::path fromImageMagick = folder.path() / "imagemagick.six";
    // The sixel: prefix chooses ImageMagick's output format, so the file extension plays no part.
    run({"convert", picture.string(), "sixel:" + fromImageMagick.string()});
    const RecordedImage again = decodeHere(readFile(fromImageMagick));
    EXPECT_EQ(again.width, width);
    EXPECT_EQ(again.height, height);
    expectLikeLibsixel(again, fromImageMagick, folder.path());
}

INSTANTIATE_TEST_SUITE_P(Pictures, SixelPeers,
                         ::testing::Values(PictureSize{800, 450}, PictureSize{3840, 2160}),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height);
                         });

TEST(SixelPeer, ChafaLeavesTransparentPixelsTransparent) {
    if (!allInstalled({"convert", "chafa"})) {
        GTEST_SKIP() << "ImageMagick or chafa is not installed";
    }
    nerim::test::TemporaryFolder folder;
    // Left half transparent, right half opaque red.
    const fs::path picture = folder.path() / "half.png";
    // The rectangle covers columns 20 to 39 of 40, both ends included, which is exactly the right
    // half.
    run({"convert", "-size", "40x20", "xc:none", "-fill", "red", "-draw", "rectangle 20,0 39,19",
         picture.string()});
    const fs::path output = folder.path() / "chafa.six";
    // sh hands the arguments after the script over as $0 and $1, so the paths need no quoting of
    // their own inside it; the shell is there for the redirection.
    run({"sh", "-c", "chafa -f sixels --size 8x4 \"$0\" > \"$1\"", picture.string(),
         output.string()});
    const std::string sixel = readFile(output);
    // A second parameter of 1 leaves unpainted pixels as they were instead of filling them with
    // the background. The alpha checks below rely on it.
    ASSERT_NE(sixel.find("\x1bP0;1;"), std::string::npos) << "chafa asks for P2=1";
    const RecordedImage image = decodeHere(sixel);
    // A width above 4 makes width / 4 at least 1, so the loop samples two different columns of the
    // left half; the height check keeps the loop from passing without a single row.
    ASSERT_GT(image.width, 4);
    ASSERT_GT(image.height, 0);
    for (int y = 0; y < image.height; ++y) {
        EXPECT_EQ(image.at(0, y)[3], 0) << "row " << y;
        EXPECT_EQ(image.at(image.width / 4, y)[3], 0) << "row " << y;
        const auto right = image.at(image.width - 1, y);
        EXPECT_EQ(right[3], 255) << "row " << y;
        // A lower bound instead of 255 leaves room for a palette colour that is near pure red but
        // not equal to it.
        EXPECT_GT(right[0], 200) << "row " << y;
    }
}

TEST(SixelPeer, Img2sixelOnTheHeadlessTerminalLeavesOneImage) {
    if (!allInstalled({"convert", "img2sixel", "script"})) {
        GTEST_SKIP() << "ImageMagick, img2sixel or script is not installed";
    }
    nerim::test::TemporaryFolder folder;
    const fs::path picture = makePlasma(folder.path(), 800, 450);
    ImagePeer peer;
    ASSERT_TRUE(peer.run({"img2sixel", picture.string()}));
    EXPECT_EQ(peer.exitCode(), 0);
    const auto& images = peer.headless().images();
    ASSERT_EQ(images.size(), 1U);
    EXPECT_EQ(images.front().width, 800);
    EXPECT_EQ(images.front().height, 450);

    // The same picture goes to a file and through a fresh harness. Equal pixels show that the trip
    // through the pseudo-terminal neither lost nor changed any of the sixel data.
    const fs::path sent = folder.path() / "sent.six";
    run({"img2sixel", "-o", sent.string(), picture.string()});
    EXPECT_EQ(images.front().bytes, decodeHere(readFile(sent)).pixels);
}

} // namespace
} // namespace brisel::testing
