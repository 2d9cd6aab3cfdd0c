/*
 * Reads a text file line by line into a set, so repeated entries collapse and their order is lost.
 */
#include <fstream>

#include <support/list_file.h>

namespace nerim::test {

std::optional<std::set<std::string>> readListFile(const std::filesystem::path& path) {
    std::ifstream file(path);
    if (!file.is_open()) {
        // Differs from a readable list without entries, which gives an empty set.
        return std::nullopt;
    }
    std::set<std::string> entries;
    for (std::string line; std::getline(file, line);) {
        if (!line.empty() && line.front() != '#') {
            entries.insert(line);
        }
    }
    return entries;
}

} // namespace nerim::test
