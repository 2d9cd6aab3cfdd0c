// The programs' warm-up draws into the frame's own target, so it must leave every pixel as it
// was: over a pattern with translucent pixels, with atlases of full coverage bound.
#include <QOpenGLFramebufferObject>
#include <array>
#include <cstdint>
#include <vector>

#include <QOpenGLFunctions_3_3_Core>
#include <gtest/gtest.h>

#include <terminal/render/gl/gl_pipelines.h>

#include "gl_fixture.h"

namespace brisel {
namespace {

constexpr int width = 96;
constexpr int height = 80;

class PipelineWarmUp : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gl.valid()) {
            GTEST_SKIP() << "no OpenGL 3.3 core context can be made on this display";
        }
    }

    /// A texture of `side` x `side` texels of 255 in every channel of `format`.
    unsigned fullTexture(GLenum internal, GLenum format, int channels) {
        QOpenGLFunctions_3_3_Core& f = gl.device()->gl();
        const std::vector<std::uint8_t> texels(static_cast<std::size_t>(side * side * channels),
                                               255);
        GLuint name = 0;
        f.glGenTextures(1, &name);
        f.glBindTexture(GL_TEXTURE_2D, name);
        f.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        f.glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internal), side, side, 0, format,
                       GL_UNSIGNED_BYTE, texels.data());
        f.glBindTexture(GL_TEXTURE_2D, 0);
        textures.push_back(name);
        return name;
    }

    std::vector<std::uint8_t> pixels() {
        std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width * height * 4));
        gl.device()->gl().glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        return rgba;
    }

    void TearDown() override {
        if (gl.valid() && !textures.empty()) {
            gl.device()->gl().glDeleteTextures(static_cast<GLsizei>(textures.size()),
                                               textures.data());
        }
    }

    static constexpr int side = 64;
    testing::GlContext gl;
    std::vector<GLuint> textures;
};

TEST_F(PipelineWarmUp, LeavesEveryPixelOfTheTargetAsItWas) {
    const auto pipelines = GlPipelines::make(gl.device());
    ASSERT_TRUE(pipelines);
    const unsigned gray = fullTexture(GL_R8, GL_RED, 1);
    const unsigned color = fullTexture(GL_RGBA8, GL_RGBA, 4);
    QOpenGLFramebufferObject target(width, height);
    ASSERT_TRUE(target.bind());
    QOpenGLFunctions_3_3_Core& f = gl.device()->gl();
    f.glViewport(0, 0, width, height);
    // Translucent everywhere, another colour in the corner the warm-up draws over.
    f.glClearColor(0.2F, 0.4F, 0.6F, 0.5F);
    f.glClear(GL_COLOR_BUFFER_BIT);
    f.glEnable(GL_SCISSOR_TEST);
    f.glScissor(8, 8, 40, 24);
    f.glClearColor(0.9F, 0.1F, 0.3F, 1.0F);
    f.glClear(GL_COLOR_BUFFER_BIT);
    f.glDisable(GL_SCISSOR_TEST);
    const std::vector<std::uint8_t> before = pixels();
    const int switches = pipelines->programSwitches();

    pipelines->warmUp(gray, color, width, height);

    f.glFinish();
    EXPECT_EQ(pixels(), before);
    // Its draws are not the frame's: the layer rules' count stays.
    EXPECT_EQ(pipelines->programSwitches(), switches);
    EXPECT_EQ(f.glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    GLint bound = 0;
    f.glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), target.handle());
}

} // namespace
} // namespace brisel
