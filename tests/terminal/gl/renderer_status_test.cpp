// The renderer's error texts, raw values and the replacement limit.
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include <terminal/render/gl/gl_renderer_status.h>

namespace brisel {
namespace {

// One row of the table. The payload goes into the GlError constructor and `text` is the whole
// expected message, so a changed prefix, blank or final full stop fails the row.
struct ErrorCase {
    const char* name;
    GlErrorKind kind;
    const char* payload;
    const char* text;
};

// Cases print as their names.
void PrintTo(const ErrorCase& example, std::ostream* out) {
    *out << example.name;
}

// The fixture holds no state. It only ties the table of cases to the test body.
class GlErrorText : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(GlErrorText, DescribesItself) {
    const ErrorCase& c = GetParam();
    // Kinds differ in whether the payload shows. The NoDevice row passes "x" and expects it to be
    // absent, while the pipeline row expects its payload right after the prefix.
    const GlError error(c.kind, c.payload);
    EXPECT_EQ(error.kind(), c.kind);
    EXPECT_STREQ(error.what(), c.text);
}

// The case names become part of the test names, so each must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, GlErrorText,
    ::testing::Values(
        ErrorCase{"PipelinePayloadDirectlyBehind", GlErrorKind::pipelineCreationFailed,
                  "text/color/cell", "Failed to create OpenGL pipeline: text/color/cell"},
        ErrorCase{"EmptyPayloadKeepsTheBlank", GlErrorKind::pipelineCreationFailed, "",
                  "Failed to create OpenGL pipeline: "},
        ErrorCase{"SourceMissing", GlErrorKind::shaderSourceMissing, ":/x.glsl",
                  "Failed to load OpenGL shader source: :/x.glsl"},
        ErrorCase{"Compilation", GlErrorKind::shaderCompilationFailed, "0:3: syntax error",
                  "Failed to compile OpenGL shader source: 0:3: syntax error"},
        ErrorCase{"NoDevice", GlErrorKind::deviceUnavailable, "x",
                  "No OpenGL device is available."},
        ErrorCase{"CommandQueue", GlErrorKind::commandQueueUnavailable, "",
                  "Failed to create OpenGL command queue."},
        ErrorCase{"Atlas", GlErrorKind::atlasUnavailable, "", "Failed to create the glyph atlas."},
        ErrorCase{"Sampler", GlErrorKind::samplerUnavailable, "",
                  "Failed to create OpenGL sampler state."},
        ErrorCase{"FailedTwice", GlErrorKind::failedTwiceWithin30Seconds, "",
                  "The GPU renderer failed twice within 30 seconds."}),
    [](const auto& info) { return std::string(info.param.name); });

// Parsing yields an empty optional for text that differs in case alone, so a misspelt value is
// never taken for a near match.
TEST(GlRawValues, MatchExactlyAndCaseSensitively) {
    EXPECT_EQ(glTrackedCommandBufferStatus("completed"), GlTrackedCommandBufferStatus::completed);
    EXPECT_FALSE(glTrackedCommandBufferStatus("Completed").has_value());
    EXPECT_EQ(glFrameRefusalReason("missingRenderPassDescriptor"),
              GlFrameRefusalReason::missingRenderPassDescriptor);
    EXPECT_FALSE(glFrameRefusalReason("missingdrawable").has_value());
    // Writing a reason and parsing it back must give the same reason. A spelling changed on one
    // side alone breaks this round trip.
    for (auto reason : {GlFrameRefusalReason::activeFrame, GlFrameRefusalReason::missingDrawable,
                        GlFrameRefusalReason::missingRenderEncoder}) {
        EXPECT_EQ(glFrameRefusalReason(rawValue(reason)), reason);
    }
}

TEST(GlRawValues, NumericStatusOutsideTheTableIsAnError) {
    struct Case {
        std::int64_t value;
        GlTrackedCommandBufferStatus status;
    };
    // 0 and 4 map to their own statuses. 6 and -1 lie just outside the range on either side and
    // give the same `error` as the real value 5.
    for (const Case c : {Case{0, GlTrackedCommandBufferStatus::notEnqueued},
                         Case{4, GlTrackedCommandBufferStatus::completed},
                         Case{5, GlTrackedCommandBufferStatus::error},
                         Case{6, GlTrackedCommandBufferStatus::error},
                         Case{-1, GlTrackedCommandBufferStatus::error}}) {
        EXPECT_EQ(glTrackedCommandBufferStatus(c.value), c.status) << c.value;
    }
}

// An empty optional never equals one that holds a value, so the first presented frame alone makes
// two otherwise equal records differ.
TEST(GlRendererStatusRecord, AnAbsentDateDiffersFromAPresentOne) {
    GlRendererStatus a{GlRendererStatus::State::healthy, 3, std::nullopt};
    GlRendererStatus b = a;
    EXPECT_EQ(a, b);
    b.lastFramePresentedAt = std::chrono::system_clock::now();
    EXPECT_NE(a, b);
}

// The thirty seconds count from the last granted replacement. After the grant at 100, the refusal
// at 110 must leave the stored time alone. Had it moved to 110, the request at 130 would be only
// 20 seconds later and be refused.
TEST(GlAutomaticRecoveryPolicyRule, OneReplacementPerThirtySeconds) {
    GlAutomaticRecoveryPolicy policy;
    EXPECT_TRUE(policy.allowReplacement(100));
    EXPECT_FALSE(policy.allowReplacement(110));
    EXPECT_EQ(policy.lastReplacementAt, 100); // a refusal keeps the time
    EXPECT_FALSE(policy.allowReplacement(129.999));
    // The limit itself is allowed: 130 - 100 is exactly 30, while 129.999 falls just short.
    EXPECT_TRUE(policy.allowReplacement(130));
    EXPECT_EQ(policy.lastReplacementAt, 130);
}

// The whole string must equal "1". A leading zero, a trailing blank or a word such as "true"
// leaves profiling off.
TEST(GlProfilingSwitch, OnlyExactlyOne) {
    EXPECT_TRUE(glProfilingValueEnablesProfiling("1"));
    for (const char* value : {"", "true", "01", "1 ", "0"}) {
        EXPECT_FALSE(glProfilingValueEnablesProfiling(value)) << '"' << value << '"';
    }
    // A null pointer counts as off, like the empty string.
    EXPECT_FALSE(glProfilingValueEnablesProfiling(nullptr));
}

} // namespace
} // namespace brisel
