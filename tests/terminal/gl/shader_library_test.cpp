// Building the six programs from the GLSL sources: the shipped resources link, and a missing
// source, a syntax error or a link failure fail with their own errors.
#include <QDir>
#include <QFile>
#include <string>

#include <gtest/gtest.h>

#include <support/temporary_folder.h>
#include <terminal/render/gl/gl_pipelines.h>
#include <terminal/render/gl/gl_renderer_status.h>

#include "gl_fixture.h"

namespace brisel {
namespace {

class ShaderLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gl.valid()) {
            GTEST_SKIP() << "no OpenGL 3.3 core context can be made on this display";
        }
        // A copy of the shipped sources that a case then breaks.
        for (const char* function : GlPipelines::requiredFunctions) {
            const auto source = GlPipelines::loadShaderSource({}, function);
            ASSERT_TRUE(source) << function;
            write(function, *source);
        }
    }
    void write(const char* function, const QByteArray& text) {
        QFile file(prefix() + function + ".glsl");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }
    QString prefix() const { return QString::fromStdString(folder.path().string()) + "/"; }
    GlShaderOptions options() const { return GlShaderOptions{prefix()}; }

    testing::GlContext gl;
    nerim::test::TemporaryFolder folder;
};

TEST_F(ShaderLibraryTest, TheShippedSourcesMakeSixPrograms) {
    const auto pipelines = GlPipelines::make(gl.device());
    ASSERT_TRUE(pipelines);
    for (const GlPipeline* p :
         {&pipelines->text(), &pipelines->textGray(), &pipelines->color(), &pipelines->cellText(),
          &pipelines->cellTextGray(), &pipelines->cellColor()}) {
        EXPECT_NE(p->program, 0u);
        EXPECT_GE(p->viewportSizeLocation, 0);
    }
    EXPECT_NE(pipelines->sampler(), 0u);
    // The copies in the folder build as well.
    EXPECT_TRUE(GlPipelines::make(gl.device(), options()));
}

TEST_F(ShaderLibraryTest, AMissingSourceNamesItsResource) {
    ASSERT_TRUE(QFile::remove(prefix() + "terminal_color_fragment.glsl"));
    try {
        GlPipelines::make(gl.device(), options());
        FAIL() << "built without a source";
    } catch (const GlError& e) {
        EXPECT_EQ(e.kind(), GlErrorKind::shaderSourceMissing);
        EXPECT_EQ(std::string(e.what()),
                  "Failed to load OpenGL shader source: " +
                      (prefix() + "terminal_color_fragment.glsl").toStdString());
    }
}

TEST_F(ShaderLibraryTest, ASyntaxErrorCarriesTheCompilerLog) {
    write("terminal_text_fragment_gray", "#version 330 core\nvoid main() { this is not glsl }\n");
    try {
        GlPipelines::make(gl.device(), options());
        FAIL() << "compiled a broken source";
    } catch (const GlError& e) {
        EXPECT_EQ(e.kind(), GlErrorKind::shaderCompilationFailed);
        const std::string text = e.what();
        EXPECT_EQ(
            text.rfind("Failed to compile OpenGL shader source: terminal_text_fragment_gray: ", 0),
            0u)
            << text;
        // The driver's log follows (llvmpipe names the line).
        EXPECT_GT(text.size(), std::string("Failed to compile OpenGL shader source: "
                                           "terminal_text_fragment_gray: ")
                                   .size())
            << text;
    }
}

TEST_F(ShaderLibraryTest, ALinkFailureIsAPipelineError) {
    // Compiles on its own, but its input does not match the vertex stage's output.
    write("terminal_color_fragment", "#version 330 core\nin vec3 vColor;\nout vec4 fragColor;\n"
                                     "void main() { fragColor = vec4(vColor, 1.0); }\n");
    try {
        GlPipelines::make(gl.device(), options());
        FAIL() << "linked mismatched stages";
    } catch (const GlError& e) {
        EXPECT_EQ(e.kind(), GlErrorKind::pipelineCreationFailed);
        EXPECT_STREQ(e.what(), "Failed to create OpenGL pipeline: text/color/cell");
    }
}

} // namespace
} // namespace brisel
