/*
 * Gives renderer errors, frame refusals and command buffer states their texts, and decides when a
 * failed renderer may be replaced and whether profiling is on. Names convert both ways through
 * arrays indexed by enum value, while error texts come from a switch that appends the payload for
 * some kinds.
 */
#include <array>
#include <cstdlib>
#include <cstring>

#include <terminal/render/gl/gl_renderer_status.h>

namespace brisel {

namespace {

// Position is meaning here: rawValue indexes with the enum value and fromName casts the index
// back. The order must match the enumerators, which must count up from 0.
constexpr std::array<std::string_view, 5> refusalNames{
    "activeFrame", "missingDrawable", "missingRenderPassDescriptor", "missingCommandBuffer",
    "missingRenderEncoder"};

constexpr std::array<std::string_view, 6> statusNames{"notEnqueued", "enqueued",  "committed",
                                                      "scheduled",   "completed", "error"};

// Matches the whole text, case included, and yields nullopt for an unknown name, so "Error" is not
// found where "error" is.
template <class E, std::size_t N>
std::optional<E> fromName(const std::array<std::string_view, N>& names, std::string_view raw) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == raw) {
            return static_cast<E>(i);
        }
    }
    return std::nullopt;
}

} // namespace

std::string glErrorDescription(GlErrorKind kind, std::string_view payload) {
    const auto withPayload = [payload](std::string_view prefix) {
        std::string text(prefix);
        text += payload;
        return text;
    };
    switch (kind) {
    case GlErrorKind::shaderLibraryLoadFailed:
        return withPayload("Failed to load OpenGL library: ");
    case GlErrorKind::shaderFunctionMissing:
        return withPayload("OpenGL library missing required function: ");
    case GlErrorKind::shaderSourceMissing:
        return withPayload("Failed to load OpenGL shader source: ");
    case GlErrorKind::shaderCompilationFailed:
        return withPayload("Failed to compile OpenGL shader source: ");
    case GlErrorKind::pipelineCreationFailed:
        return withPayload("Failed to create OpenGL pipeline: ");
    case GlErrorKind::glWidgetUnavailable:
        return "QOpenGLWidget is unavailable.";
    case GlErrorKind::deviceUnavailable:
        return "No OpenGL device is available.";
    case GlErrorKind::commandQueueUnavailable:
        return "Failed to create OpenGL command queue.";
    case GlErrorKind::atlasUnavailable:
        return "Failed to create the glyph atlas.";
    case GlErrorKind::shaderLibraryMissing:
        return "Failed to locate an OpenGL library in bundle resources.";
    case GlErrorKind::samplerUnavailable:
        return "Failed to create OpenGL sampler state.";
    case GlErrorKind::failedTwiceWithin30Seconds:
        return "The GPU renderer failed twice within 30 seconds.";
    }
    return {};
}

GlError::GlError(GlErrorKind kind, std::string_view payload)
    : Error(kind, glErrorDescription(kind, payload)) {}

std::string_view rawValue(GlFrameRefusalReason reason) {
    return refusalNames[static_cast<std::size_t>(reason)];
}

std::optional<GlFrameRefusalReason> glFrameRefusalReason(std::string_view raw) {
    return fromName<GlFrameRefusalReason>(refusalNames, raw);
}

std::string_view rawValue(GlTrackedCommandBufferStatus status) {
    return statusNames[static_cast<std::size_t>(status)];
}

std::optional<GlTrackedCommandBufferStatus> glTrackedCommandBufferStatus(std::string_view raw) {
    return fromName<GlTrackedCommandBufferStatus>(statusNames, raw);
}

GlTrackedCommandBufferStatus glTrackedCommandBufferStatus(std::int64_t numeric) {
    // The range test comes before the cast so that no value outside the enum is produced: 3
    // becomes the fourth state, while -1 and 6 both become error.
    if (numeric < 0 || numeric > 5) {
        return GlTrackedCommandBufferStatus::error;
    }
    return static_cast<GlTrackedCommandBufferStatus>(numeric);
}

bool GlAutomaticRecoveryPolicy::allowReplacement(double now) {
    // A refused call does not move the stored time, so the wait counts from the last allowed
    // replacement. Allowed at 100, a call at 120 is refused and one at 130 passes, since 30 is not
    // below 30.
    if (lastReplacementAt && now - *lastReplacementAt < 30) {
        return false;
    }
    lastReplacementAt = now;
    return true;
}

bool glProfilingValueEnablesProfiling(const char* value) {
    return value != nullptr && std::strcmp(value, "1") == 0;
}

bool glProfilingEnabled() {
    // The environment is read once, on the first call; later changes to the variable have no
    // effect in this process.
    static const bool enabled = glProfilingValueEnablesProfiling(std::getenv("BRISEL_PROFILE"));
    return enabled;
}

} // namespace brisel
