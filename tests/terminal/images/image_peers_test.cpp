// Real image programs on a pseudo-terminal. The terminal answers their probes (icat sends its
// image only after a good answer), and what they send loads to the pixels ImageMagick
// decodes from the same file.
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include <support/case_names.h>
#include <support/run_command.h>
#include <support/temporary_folder.h>

#include "image_peer.h"

namespace brisel::testing {
namespace {

namespace fs = std::filesystem;
using nerim::test::PrintTo; // NOLINT(misc-unused-using-decls)

// Plasma makes a 16-bit PNG: libpng and ImageMagick round its samples to 8 bits within 1.
constexpr int sixteenBitRounding = 1;

const std::vector<std::string> photo = {"-size", "48x32", "-seed", "3", "plasma:"};

class ImagePeers : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* program : {"convert", "identify", "script"}) {
            if (!ImagePeer::installed(program)) {
                GTEST_SKIP() << program << " is not installed";
            }
        }
    }
    fs::path make(const std::string& name) {
        fs::path file = folder.path() / name;
        std::vector<std::string> argv = {"convert"};
        argv.insert(argv.end(), photo.begin(), photo.end());
        argv.push_back(file.string());
        const auto made = nerim::test::runCommand(argv);
        EXPECT_EQ(made.exitCode, 0) << made.output;
        return file;
    }
    // The program ran and sent exactly one image, with ImageMagick's pixels.
    void expectOneImage(ImagePeer& peer, const fs::path& file, int tolerance = 0) {
        const auto loaded = loadTransmissions(peer.kittyCommands());
        ASSERT_EQ(loaded.size(), 1u);
        expectPixels(storedPixels(loaded.front()), file, tolerance);
    }
    void expectPixels(const std::optional<ReferencePixels>& got, const fs::path& file,
                      int tolerance) {
        ASSERT_TRUE(got.has_value());
        const ReferencePixels expected = imageMagickPixels(file);
        EXPECT_EQ(got->width, expected.width);
        EXPECT_EQ(got->height, expected.height);
        ASSERT_EQ(got->rgba.size(), expected.rgba.size());
        for (std::size_t i = 0; i < expected.rgba.size(); ++i) {
            ASSERT_NEAR(got->rgba[i], expected.rgba[i], tolerance) << "byte " << i;
        }
    }
    static bool probed(const std::vector<Bytes>& commands) {
        return std::any_of(commands.begin(), commands.end(), [](const Bytes& body) {
            return KittyGraphicsControl::parse(body).control.action == 'q';
        });
    }

    nerim::test::TemporaryFolder folder;
};

struct IcatCase {
    const char* name;
    const char* file;
    std::vector<std::string> options;
    int tolerance;
};

class Icat : public ImagePeers, public ::testing::WithParamInterface<IcatCase> {};

TEST_P(Icat, SendsThePicture) {
    const IcatCase& c = GetParam();
    const fs::path file = make(c.file);
    ImagePeer peer;
    std::vector<std::string> argv = {"kitty", "+kitten", "icat", "--stdin=no"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back(file.string());
    ASSERT_TRUE(peer.run(argv));
    ASSERT_EQ(peer.exitCode(), 0) << peer.headless().screenRows().at(0);
    expectOneImage(peer, file, c.tolerance);
    EXPECT_TRUE(fs::exists(file)) << "the picture itself is never deleted";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Icat,
    ::testing::Values(
        IcatCase{"StreamPng", "photo.png", {"--transfer-mode=stream"}, sixteenBitRounding},
        IcatCase{"StreamJpeg", "photo.jpg", {"--transfer-mode=stream"}, 0},
        IcatCase{"FilePng", "photo.png", {"--transfer-mode=file"}, sixteenBitRounding}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImagePeers, IcatProbesAndSendsAfterTheAnswers) {
    // Without a transfer mode icat asks first (a direct and a file query) and gives up on
    // graphics unless the direct query is answered OK.
    const fs::path png = make("photo.png");
    ImagePeer peer;
    ASSERT_TRUE(peer.run({"kitty", "+kitten", "icat", "--stdin=no", png.string()}));
    ASSERT_EQ(peer.exitCode(), 0) << peer.headless().screenRows().at(0);
    EXPECT_TRUE(probed(peer.kittyCommands()));
    expectOneImage(peer, png, sixteenBitRounding);
}

TEST_F(ImagePeers, Chafa) {
    if (!ImagePeer::installed("chafa")) {
        GTEST_SKIP() << "chafa is not installed";
    }
    const fs::path png = make("photo.png");
    ImagePeer peer;
    // At the picture's own size, so that chafa sends its pixels unscaled.
    ASSERT_TRUE(peer.run({"chafa", "-f", "kitty", "--scale=max", "--size=48x32", png.string()}));
    ASSERT_EQ(peer.exitCode(), 0);
    const auto loaded = loadTransmissions(peer.kittyCommands());
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded.front().kind(), KittyGraphicsPayload::Kind::rgba);
}

TEST_F(ImagePeers, Timg) {
    if (!ImagePeer::installed("timg")) {
        GTEST_SKIP() << "timg is not installed";
    }
    const fs::path png = make("photo.png");
    ImagePeer peer;
    // The window is larger than the picture: timg sends it at its own size, as a PNG.
    ASSERT_TRUE(peer.run({"timg", "-pk", png.string()}));
    ASSERT_EQ(peer.exitCode(), 0);
    const auto loaded = loadTransmissions(peer.kittyCommands());
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded.front().kind(), KittyGraphicsPayload::Kind::png);
    expectPixels(storedPixels(loaded.front()), png, sixteenBitRounding);
}

} // namespace
} // namespace brisel::testing
