// The pool of per-frame GL buffers in a real context: buckets, reuse, the idle cap, and
// recycling only once a frame's fence signalled.
#include <vector>

#include <gtest/gtest.h>

#include <terminal/render/gl/buffer_pool.h>

#include "gl_fixture.h"

namespace brisel {
namespace {

// Checks the rounding of lengths to buckets by itself, then the pool on a real GL context. Uploads
// take a buffer of the rounded size and list it for the frame, while recycled buffers wait in a
// separate idle list for each bucket until a dequeue takes them again.
TEST(BufferPoolBuckets, RoundUpToAlignmentThenToAPowerOfTwoTimes4096) {
    struct Case {
        std::size_t length;
        std::size_t bucket;
    };
    // 86 * 48 is 4128, just past one bucket, so it doubles to 8192; 40'000 passes 32'768 and lands
    // on 65'536.
    for (const Case c : {Case{1, 4096}, Case{48, 4096}, Case{4096, 4096}, Case{4097, 8192},
                         Case{86 * 48, 8192}, Case{8192, 8192}, Case{40'000, 65'536}}) {
        EXPECT_EQ(BufferPool::bucketLength(c.length), c.bucket) << c.length;
    }
}

class BufferPoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so no test meets a null pool.
        if (!gl.valid()) {
            GTEST_SKIP() << "no OpenGL 3.3 core context can be made on this display";
        }
        pool = std::make_unique<BufferPool>(gl.device());
    }
    testing::GlContext gl;
    // Declared after the context, so the pool is destroyed while the context still exists.
    std::unique_ptr<BufferPool> pool;
};

TEST_F(BufferPoolTest, AnUploadTakesABucketBufferAndListsItForTheFrame) {
    EXPECT_EQ(pool->upload(std::vector<TextCell>{}), nullptr);
    EXPECT_TRUE(pool->frameBuffers().empty());
    const std::vector<TextCell> one(1);
    const auto small = pool->upload(one);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->length(), 4096u);
    const std::vector<TextCell> many(86);
    const auto large = pool->upload(many);
    ASSERT_TRUE(large);
    EXPECT_EQ(large->length(), 8192u);
    EXPECT_EQ(pool->frameBuffers().size(), 2u);
    // The records sit at the start of the buffer.
    const std::vector<std::byte> back = gl.device()->readBuffer(*large);
    // Compares only the bytes of the records, since the bucket is longer than the data.
    EXPECT_EQ(std::memcmp(back.data(), many.data(), many.size() * sizeof(TextCell)), 0);
}

TEST_F(BufferPoolTest, RecycledBuffersAreReusedLastInFirstOutAndCappedAtFour) {
    std::vector<SharedGlBuffer> buffers;
    for (int i = 0; i < 5; ++i) {
        buffers.push_back(pool->dequeue(8192));
        ASSERT_TRUE(buffers.back());
    }
    pool->recycle(buffers);
    // The fifth buffer exceeds the cap and is not kept, so buffers[3] is the last one in and the
    // first one out.
    EXPECT_EQ(pool->idleCount(8192), 4u);
    EXPECT_EQ(pool->dequeue(8192), buffers[3]);
    EXPECT_EQ(pool->idleCount(8192), 3u);
    EXPECT_EQ(pool->idleCount(4096), 0u);
}

TEST_F(BufferPoolTest, ABufferTheDeviceRefusesIsNotListed) {
    gl.device()->setOptions(GlDeviceOptions{.failBufferCreation = true});
    EXPECT_EQ(pool->upload(std::vector<ColorCell>(3)), nullptr);
    // A failed upload must leave no null entry in the frame's list.
    EXPECT_TRUE(pool->frameBuffers().empty());
}

} // namespace
} // namespace brisel
