/*
 * Times named stretches of work and logs their begin and end when profiling is on; an interval
 * object reports through the end function as it goes out of scope.
 */
#include <terminal/render/gl/gl_profile.h>
#include <terminal/render/gl/gl_renderer_status.h>

Q_LOGGING_CATEGORY(glProfileLog, "brisel.GlProfile")

namespace brisel {

GlProfileInterval::GlProfileInterval(const char* name) {
    if (glProfilingEnabled()) {
        name_ = name;
        start_ = std::chrono::steady_clock::now();
    }
}

GlProfileInterval::~GlProfileInterval() {
    // A set name means profiling was on at construction, so start_ holds a real time. Just the
    // pointer is kept, so the caller's text must outlive the interval.
    if (name_ != nullptr) {
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
        glProfileEnd(name_, elapsed.count());
    }
}

void glProfileBegin(const char* name) {
    if (glProfilingEnabled()) {
        qCInfo(glProfileLog, "%s begin", name);
    }
}

void glProfileEnd(const char* name, double seconds) {
    if (glProfilingEnabled()) {
        qCInfo(glProfileLog, "%s end duration=%.3f ms", name, seconds * 1000);
    }
}

} // namespace brisel
