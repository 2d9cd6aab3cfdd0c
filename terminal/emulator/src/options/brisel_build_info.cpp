#include <terminal/emulator/brisel_build_info.h>

// Set by the build from the checkout it configures; a build outside a checkout says so.
#ifndef BRISEL_BUILD_BRANCH
#define BRISEL_BUILD_BRANCH "unknown"
#endif
#ifndef BRISEL_BUILD_COMMIT
#define BRISEL_BUILD_COMMIT "0000000000000000000000000000000000000000"
#endif

namespace brisel::BriselBuildInfo {

std::string_view branch() {
    return BRISEL_BUILD_BRANCH;
}

std::string_view commit() {
    return BRISEL_BUILD_COMMIT;
}

std::string_view shortCommit() {
    return commit().substr(0, 12);
}

} // namespace brisel::BriselBuildInfo
