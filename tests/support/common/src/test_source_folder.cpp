/*
 * Finds the test's source folder through an environment variable, and throws when that is unset or
 * empty, so a wrong setup shows at once.
 */
#include <cstdlib>
#include <stdexcept>

#include <support/test_source_folder.h>

namespace nerim::test {

std::filesystem::path testSourceFolder() {
    const char* folder = std::getenv("NERIM_TEST_SOURCE_DIR");
    if (folder == nullptr || *folder == '\0') {
        throw std::runtime_error("NERIM_TEST_SOURCE_DIR is not set: run the test through ctest, "
                                 "or set it to the test's source folder");
    }
    return folder;
}

} // namespace nerim::test
