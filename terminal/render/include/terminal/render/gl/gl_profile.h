#pragma once
// Profiling intervals of the GPU path: with `BRISEL_PROFILE` exactly "1", each interval writes
// one line with its duration to the category "brisel.GlProfile"; otherwise nothing is done
// but the test of one flag.
#include <QLoggingCategory>
#include <chrono>

Q_DECLARE_LOGGING_CATEGORY(glProfileLog)

namespace brisel {

class GlProfileInterval {
public:
    explicit GlProfileInterval(const char* name);
    ~GlProfileInterval();
    GlProfileInterval(const GlProfileInterval&) = delete;
    GlProfileInterval& operator=(const GlProfileInterval&) = delete;

private:
    const char* name_ = nullptr;
    std::chrono::steady_clock::time_point start_;
};

/// An interval whose begin and end are not in one scope (recovery): begin, then end.
void glProfileBegin(const char* name);
void glProfileEnd(const char* name, double seconds);

} // namespace brisel
