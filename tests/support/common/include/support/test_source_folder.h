#pragma once
// The folder of the running test program's sources, for the data files kept beside them.
#include <filesystem>

namespace nerim::test {

// NERIM_TEST_SOURCE_DIR from the environment (ctest sets it for every case); throws when unset,
// naming the variable, so a program started by hand says what it needs.
std::filesystem::path testSourceFolder();

} // namespace nerim::test
