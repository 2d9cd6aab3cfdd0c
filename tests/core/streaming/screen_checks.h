#pragma once
// Checks the streaming tests make of the server's screen and of the client's replica.
#include <algorithm>
#include <string>
#include <vector>

#include <core/streaming/terminal_replica.h>
#include <support/nerim_test_server.h>

namespace nerim::testing {

// For NerimTestServer::waitForScreen: some line of the screen holds `needle`.
inline auto screenContains(const std::string& needle) {
    return [needle](const std::vector<std::string>& lines) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(needle) != std::string::npos;
        });
    };
}

// For NerimTestServer::waitForScreen: the shell has printed `needle` on a line of output (not
// the echoed command line) and then drawn its prompt, the last line holding text, so it waits
// for input and its output up to here has been fed to the screen. For `needle` "$", the prompt
// alone.
inline auto promptAfter(const std::string& needle) {
    return [needle](const std::vector<std::string>& lines) {
        const auto last = std::find_if(lines.rbegin(), lines.rend(),
                                       [](const std::string& line) { return !line.empty(); });
        if (last == lines.rend() || *last != "$") {
            return false;
        }
        if (needle == "$") {
            return true;
        }
        return std::any_of(std::next(last), lines.rend(), [&](const std::string& line) {
            return line.rfind("$ ", 0) != 0 && line.find(needle) != std::string::npos;
        });
    };
}

// The texts of the replica's loaded rows that hold nothing but a number, in order: what
// `seq N` printed and paging brought back.
inline std::vector<std::string> numberRows(const NerimTerminalReplica& replica) {
    std::vector<std::string> numbers;
    for (const auto& row : replica.loadedPrimaryRows()) {
        const std::string text = test::rowText(*row);
        if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) {
            numbers.push_back(text);
        }
    }
    return numbers;
}

} // namespace nerim::testing
