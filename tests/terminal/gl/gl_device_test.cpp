// GL objects as RAII handles: deleted at once while their context is current, queued while it
// is not, and the queue drained when it is current again.

#include <QOpenGLFunctions_3_3_Core>
#include <gtest/gtest.h>

#include "gl_fixture.h"

namespace brisel {
namespace {

TEST(GlDeviceTest, HandlesDroppedWhileTheContextIsNotCurrentWaitForTheNextDrain) {
    testing::GlContext gl;
    ASSERT_TRUE(gl.valid());
    GlDevice& device = *gl.device();
    auto texture = device.makeTexture(GlPixelFormat::r8, 4, 4);
    ASSERT_TRUE(texture);
    const unsigned name = texture->name();
    const std::uint8_t bytes[2] = {1, 2};
    auto buffer = device.makeBuffer(std::as_bytes(std::span(bytes)));
    ASSERT_TRUE(buffer);
    EXPECT_EQ(device.readBuffer(*buffer).size(), 2u);

    gl.context().doneCurrent();
    texture.reset();
    buffer.reset();
    EXPECT_EQ(device.deletionQueue()->pending(), 2u);

    gl.makeCurrent();
    EXPECT_TRUE(device.gl().glIsTexture(name)) << "not deleted while the context was away";
    device.drainDeletions();
    EXPECT_EQ(device.deletionQueue()->pending(), 0u);
    EXPECT_FALSE(device.gl().glIsTexture(name));

    // While current, a dropped handle deletes its name at once.
    auto current = device.makeTexture(GlPixelFormat::rgba8, 2, 2);
    ASSERT_TRUE(current);
    const unsigned currentName = current->name();
    current.reset();
    EXPECT_EQ(device.deletionQueue()->pending(), 0u);
    EXPECT_FALSE(device.gl().glIsTexture(currentName));
}

TEST(GlDeviceTest, SizesBeyondTheDeviceLimitAndEmptyBuffersAreRefused) {
    testing::GlContext gl;
    ASSERT_TRUE(gl.valid());
    GlDevice& device = *gl.device();
    EXPECT_GE(device.maxTextureSize(), 4096);
    EXPECT_FALSE(device.makeTexture(GlPixelFormat::r8, device.maxTextureSize() + 1, 1));
    EXPECT_FALSE(device.makeTexture(GlPixelFormat::r8, 0, 1));
    EXPECT_FALSE(device.makeBuffer({}));
}

// A texture made from texels holds them as an upload of the same rows would: odd widths
// included (rows are packed, one byte aligned).
TEST(GlDeviceTest, ATextureMadeFromTexelsHoldsThem) {
    testing::GlContext gl;
    ASSERT_TRUE(gl.valid());
    GlDevice& device = *gl.device();
    for (const auto& [format, bytes] :
         {std::pair{GlPixelFormat::r8, 1}, {GlPixelFormat::rgba8, 4}}) {
        constexpr int w = 3;
        constexpr int h = 2;
        std::vector<std::uint8_t> texels(static_cast<std::size_t>(w * h * bytes));
        for (std::size_t i = 0; i < texels.size(); ++i) {
            texels[i] = static_cast<std::uint8_t>(11 * i + 5);
        }
        const auto texture = device.makeTexture(format, w, h, texels.data());
        ASSERT_TRUE(texture);
        EXPECT_EQ(device.readTexture(*texture, format), texels) << bytes << " bytes a texel";
    }
}

} // namespace
} // namespace brisel
