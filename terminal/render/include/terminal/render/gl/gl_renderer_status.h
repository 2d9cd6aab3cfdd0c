#pragma once
// How the GPU renderer and the view hosting it speak about the renderer's health: set-up
// errors, the published status, the reasons a frame is refused, the tracked state of a frame's
// GL work, the recovery report and the limit on automatic replacement.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <base/error.h>

namespace brisel {

enum class GlErrorKind : std::uint8_t {
    shaderLibraryLoadFailed,
    shaderFunctionMissing,
    shaderSourceMissing,
    shaderCompilationFailed,
    pipelineCreationFailed,
    glWidgetUnavailable,
    deviceUnavailable,
    commandQueueUnavailable,
    atlasUnavailable,
    shaderLibraryMissing,
    samplerUnavailable,
    /// The host gave up after a second recovery request within 30 seconds.
    failedTwiceWithin30Seconds,
};

class GlError : public nerim::Error<GlErrorKind, GlError> {
public:
    /// `payload` follows the prefix of the kinds that carry one; the others ignore it.
    explicit GlError(GlErrorKind kind, std::string_view payload = {});
};

/// The text of an error of this kind.
std::string glErrorDescription(GlErrorKind kind, std::string_view payload = {});

struct GlRendererStatus {
    enum class State : std::uint8_t {
        disabled,
        waitingForFirstFrame,
        healthy,
        recovering,
        fellBackToPainter,
    };
    State state = State::disabled;
    std::uint64_t presentedFrameCount = 0;
    std::optional<std::chrono::system_clock::time_point> lastFramePresentedAt;
    friend bool operator==(const GlRendererStatus&, const GlRendererStatus&) = default;
};

enum class GlFrameRefusalReason : std::uint8_t {
    activeFrame,
    missingDrawable,
    missingRenderPassDescriptor,
    missingCommandBuffer,
    missingRenderEncoder,
};

std::string_view rawValue(GlFrameRefusalReason reason);
/// Exact, case-sensitive match of a case name.
std::optional<GlFrameRefusalReason> glFrameRefusalReason(std::string_view raw);

/// The state of a frame's GL work, ended by its fence.
enum class GlTrackedCommandBufferStatus : std::uint8_t {
    notEnqueued,
    enqueued,
    committed,
    scheduled,
    completed,
    error,
};

std::string_view rawValue(GlTrackedCommandBufferStatus status);
std::optional<GlTrackedCommandBufferStatus> glTrackedCommandBufferStatus(std::string_view raw);
/// 0 to 5 in declaration order; anything else is `error`.
GlTrackedCommandBufferStatus glTrackedCommandBufferStatus(std::int64_t numeric);

struct GlRendererRecoveryReport {
    GlFrameRefusalReason reason = GlFrameRefusalReason::activeFrame;
    /// Seconds, never negative.
    double failureDuration = 0;
    std::optional<GlTrackedCommandBufferStatus> commandBufferStatus;
    std::optional<std::string> commandBufferError;
    friend bool operator==(const GlRendererRecoveryReport&,
                           const GlRendererRecoveryReport&) = default;
};

/// At most one automatic renderer replacement per 30 seconds of the monotonic clock.
struct GlAutomaticRecoveryPolicy {
    std::optional<double> lastReplacementAt;
    /// Allowed: stores `now`. Refused: leaves the policy unchanged.
    bool allowReplacement(double now);
};

/// `BRISEL_PROFILE` exactly "1", read once per process.
bool glProfilingEnabled();
/// The rule behind `glProfilingEnabled`, for a value read from the environment.
bool glProfilingValueEnablesProfiling(const char* value);

} // namespace brisel
