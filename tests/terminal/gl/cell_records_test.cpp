// The cell programs read their records through a buffer texture, four floats a texel, two
// triangles a record: each quad covers exactly the pixels whose centres lie inside it, only
// the records counted are drawn from a buffer longer than the list, and a text cell samples the
// atlas where its record says.
#include <QOpenGLFramebufferObject>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include <QOpenGLFunctions_3_3_Core>
#include <gtest/gtest.h>

#include <terminal/render/gl/gl_pipelines.h>
#include <terminal/render/gl/gl_records.h>

#include "gl_fixture.h"

namespace brisel {
namespace {

constexpr int width = 16;
constexpr int height = 12;

class CellRecords : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gl.valid()) {
            GTEST_SKIP() << "no OpenGL 3.3 core context can be made on this display";
        }
        pipelines = GlPipelines::make(gl.device());
        target = std::make_unique<QOpenGLFramebufferObject>(width, height);
        ASSERT_TRUE(target->bind());
        QOpenGLFunctions_3_3_Core& f = gl.device()->gl();
        f.glViewport(0, 0, width, height);
        f.glClearColor(0, 0, 0, 0);
        f.glClear(GL_COLOR_BUFFER_BIT);
    }

    /// RGBA of every pixel, the bottom row first (GL's window coordinates, as the records').
    std::vector<std::uint8_t> pixels() {
        QOpenGLFunctions_3_3_Core& f = gl.device()->gl();
        f.glFinish();
        std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width * height * 4));
        f.glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        return rgba;
    }

    static std::array<std::uint8_t, 4> at(const std::vector<std::uint8_t>& rgba, int x, int y) {
        const std::size_t i =
            (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
    }

    testing::GlContext gl;
    std::unique_ptr<GlPipelines> pipelines;
    std::unique_ptr<QOpenGLFramebufferObject> target;
};

TEST_F(CellRecords, EachColorCellCoversThePixelCentresInsideItAndOnlyCountedOnesDraw) {
    struct Case {
        ColorCell cell;
        std::array<std::uint8_t, 4> rgba;
    };
    // Whole-pixel edges, fractional edges on both sides, a one-row strip; none on a centre.
    const std::array<Case, 3> cases{{
        {{{1, 1}, {4, 3}, {1, 0, 0, 1}}, {255, 0, 0, 255}},
        {{{6.25F, 2.75F}, {3.5F, 4.0F}, {0, 1, 0, 1}}, {0, 255, 0, 255}},
        {{{0, 9.6F}, {16, 1.2F}, {0, 0, 1, 1}}, {0, 0, 255, 255}},
    }};
    std::vector<ColorCell> records;
    records.reserve(cases.size() + 1);
    for (const Case& c : cases) {
        records.push_back(c.cell);
    }
    // Past the count: must not show.
    records.push_back({{0, 0}, {16, 12}, {1, 1, 1, 1}});
    const SharedGlBuffer buffer = gl.device()->makeBuffer(std::as_bytes(std::span(records)));
    ASSERT_TRUE(buffer);

    pipelines->beginEncoding(width, height);
    pipelines->use(pipelines->cellColor());
    pipelines->draw(*buffer, static_cast<std::int64_t>(cases.size()));
    pipelines->endEncoding();

    const std::vector<std::uint8_t> rgba = pixels();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::array<std::uint8_t, 4> expected{0, 0, 0, 0};
            for (const Case& c : cases) {
                const float cx = static_cast<float>(x) + 0.5F;
                const float cy = static_cast<float>(y) + 0.5F;
                const auto& p = c.cell.position;
                const auto& s = c.cell.size;
                if (cx > p[0] && cx < p[0] + s[0] && cy > p[1] && cy < p[1] + s[1]) {
                    expected = c.rgba;
                }
            }
            EXPECT_EQ(at(rgba, x, y), expected) << "pixel " << x << "," << y;
        }
    }
    EXPECT_EQ(gl.device()->gl().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(CellRecords, ATextCellSamplesTheAtlasTexelsItsRecordNames) {
    // A 4x4 coverage atlas of distinct values; the record maps its right half, texel for pixel.
    QOpenGLFunctions_3_3_Core& f = gl.device()->gl();
    std::array<std::uint8_t, 16> texels{};
    for (std::size_t i = 0; i < texels.size(); ++i) {
        texels[i] = static_cast<std::uint8_t>(16 * i + 15);
    }
    GLuint atlas = 0;
    f.glGenTextures(1, &atlas);
    f.glBindTexture(GL_TEXTURE_2D, atlas);
    f.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    f.glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, 4, 4, 0, GL_RED, GL_UNSIGNED_BYTE, texels.data());
    f.glBindTexture(GL_TEXTURE_2D, 0);
    const std::array<TextCell, 1> cell{{{{3, 5}, {2, 4}, {0.5F, 0}, {0.5F, 1}, {1, 1, 1, 1}}}};
    const SharedGlBuffer buffer = gl.device()->makeBuffer(std::as_bytes(std::span(cell)));
    ASSERT_TRUE(buffer);

    pipelines->beginEncoding(width, height);
    pipelines->use(pipelines->cellTextGray());
    pipelines->bindTexture(atlas);
    pipelines->draw(*buffer, 1);
    pipelines->endEncoding();

    const std::vector<std::uint8_t> rgba = pixels();
    f.glDeleteTextures(1, &atlas);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool inside = x >= 3 && x < 5 && y >= 5 && y < 9;
            const std::uint8_t value = inside ? texels.at(static_cast<std::size_t>(y - 5) * 4 +
                                                          static_cast<std::size_t>(x - 3) + 2)
                                              : 0;
            const auto pixel = at(rgba, x, y);
            EXPECT_NEAR(pixel[0], value, 1) << "pixel " << x << "," << y;
            EXPECT_NEAR(pixel[3], value, 1) << "pixel " << x << "," << y;
        }
    }
}

} // namespace
} // namespace brisel
