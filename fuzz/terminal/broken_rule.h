#pragma once

// How a fuzz target reports a rule an input broke: a line on stderr, then abort, so that
// libFuzzer keeps the input.

#include <cstdio>
#include <cstdlib>

namespace fuzzing {

[[noreturn]] inline void broken(const char* rule, const char* what) {
    std::fprintf(stderr, "%s broken: %s\n", rule, what);
    std::abort();
}

[[noreturn]] inline void broken(const char* rule, const char* what, long a, long b) {
    std::fprintf(stderr, "%s broken: %s (%ld, %ld)\n", rule, what, a, b);
    std::abort();
}

} // namespace fuzzing
