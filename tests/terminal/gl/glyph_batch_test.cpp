// A row's new glyphs rendered as one batch on worker threads: the atlases must come out as the
// one-by-one path packs them, and the held uploads must leave each texture equal to its CPU
// copy.

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gl_fixture.h"

namespace brisel {
namespace {

// Wide ideographs, colour emoji, both weights of Latin, box drawing (drawn into the grayscale
// atlas between the glyphs of its row) and repeated glyphs, on more rows than one batch.
std::string mixedScreen() {
    std::string out;
    const char* const rows[] = {
        "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97\xe7\xac\xa6 plain \x1b[1mbold\x1b[m "
        "\xf0\x9f\x98\x80\xf0\x9f\x98\x81\xf0\x9f\x98\x82",
        "\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90 \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\x82"
        "\xe3\x81\x84\xe3\x81\x86 ABCDEFGHIJKLMNOP",
        "\xf0\x9f\x9a\x80\xf0\x9f\x8c\x88\xf0\x9f\x8d\x95 \xe4\xb8\x80\xe4\xba\x8c\xe4\xb8\x89"
        "\xe5\x9b\x9b\xe4\xba\x94\xe5\x85\xad\xe4\xb8\x83\xe5\x85\xab qrstuvwxyz 0123456789",
        "\x1b[1m\xe9\xbe\x8d\xe8\x99\x8e\xe9\xb3\xb3\xe5\x87\xb0\x1b[m \xe2\x95\x94\xe2\x95\x90"
        "\xe2\x95\x97 \xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80 ~!@#$%^&*()_+",
    };
    for (const char* row : rows) {
        out += std::string(row) + "\r\n";
    }
    return out;
}

struct Built {
    std::vector<std::uint8_t> gray, color, grayTexture, colorTexture;
    int graySize = 0;
    // Each row's glyph records (quads and texture coordinates), as bytes.
    std::vector<std::vector<std::byte>> grayGlyphs, colorGlyphs;
};

// `fill` texels of the grayscale atlas taken first, so a later glyph makes it grow mid-row.
Built build(int renderThreads, double scale, int fill) {
    testing::GlScreen screen(48, 5);
    EXPECT_TRUE(screen.renderer);
    TextureCaches& caches = screen.renderer->caches();
    caches.setGlyphRenderThreads(renderThreads);
    screen.host->feed(mixedScreen());
    if (fill > 0) {
        EXPECT_TRUE(caches.grayscaleAtlas().allocate(caches.grayscaleAtlas().size() - 2, fill));
    }
    const DrawData data = screen.build(scale);
    Built out;
    GlDevice& device = *screen.gl.device();
    const auto bytes = [&](const SharedGlBuffer& buffer) {
        return buffer ? device.readBuffer(*buffer) : std::vector<std::byte>{};
    };
    for (const RowDrawBuffers& row : data.rows) {
        out.grayGlyphs.push_back(bytes(row.glyphGrayBuffer));
        out.colorGlyphs.push_back(bytes(row.glyphColorBuffer));
    }
    GlyphAtlas& gray = caches.grayscaleAtlas();
    GlyphAtlas& color = caches.colorAtlas();
    out.graySize = gray.size();
    out.gray.assign(gray.data().begin(), gray.data().end());
    out.color.assign(color.data().begin(), color.data().end());
    out.grayTexture = device.readTexture(gray.texture(), gray.pixelFormat());
    out.colorTexture = device.readTexture(color.texture(), color.pixelFormat());
    return out;
}

struct BatchCase {
    const char* name;
    double scale;
    int fill;
};

// Cases print as their names.
void PrintTo(const BatchCase& example, std::ostream* out) {
    *out << example.name;
}

class GlyphBatch : public ::testing::TestWithParam<BatchCase> {};

TEST_P(GlyphBatch, PacksTheAtlasesAsTheSerialPathAndUploadsThem) {
    const BatchCase& c = GetParam();
    const Built serial = build(0, c.scale, c.fill);
    const Built batched = build(4, c.scale, c.fill);
    ASSERT_FALSE(serial.gray.empty());
    EXPECT_EQ(batched.graySize, serial.graySize);
    EXPECT_EQ(serial.graySize > 1024, c.fill > 0) << "only the filled atlas grows";
    EXPECT_TRUE(batched.gray == serial.gray) << "grayscale atlas differs";
    EXPECT_TRUE(batched.color == serial.color) << "colour atlas differs";
    EXPECT_TRUE(batched.grayGlyphs == serial.grayGlyphs) << "grayscale glyph records differ";
    EXPECT_TRUE(batched.colorGlyphs == serial.colorGlyphs) << "colour glyph records differ";
    EXPECT_TRUE(batched.grayTexture == batched.gray) << "grayscale texture behind its copy";
    EXPECT_TRUE(batched.colorTexture == batched.color) << "colour texture behind its copy";
    EXPECT_TRUE(serial.grayTexture == serial.gray);
    // The screen has colour glyphs, so the colour atlas was written.
    EXPECT_GT(std::count_if(batched.color.begin(), batched.color.end(),
                            [](std::uint8_t b) { return b != 0; }),
              0);
}

INSTANTIATE_TEST_SUITE_P(, GlyphBatch,
                         ::testing::Values(BatchCase{"Scale1", 1.0, 0}, BatchCase{"Scale2", 2.0, 0},
                                           BatchCase{"Scale1GrowingMidRow", 1.0, 1010},
                                           BatchCase{"Scale2GrowingMidRow", 2.0, 990}),
                         [](const ::testing::TestParamInfo<BatchCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace brisel
