#pragma once
// A program run to its end with its output captured, for tests that drive command-line tools.
#include <string>
#include <vector>

namespace nerim::test {

struct CommandResult {
    int exitCode = -1;
    std::string output; // standard output and standard error together
};

// Runs argv without a shell; stdin comes from `input` when given.
CommandResult runCommand(const std::vector<std::string>& argv, const std::string& input = {});

} // namespace nerim::test
