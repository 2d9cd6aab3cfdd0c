#pragma once
// The file that the `cat` throughput benchmarks print: lines of 1 to 16 words of 1 to 12 random
// letters (up to 208 columns, so that some wrap at 80), the same from run to run, in a private
// folder removed with it. Header-only; each benchmark program that includes it links
// nerim_test_common.
#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include <support/scratch_folder.h>

namespace nerim::bench {

class WordCorpus {
public:
    // `bytes` long, in a folder whose name begins with `folderPrefix`.
    WordCorpus(std::string_view folderPrefix, std::size_t bytes)
        : folder_(folderPrefix), path_(folder_ / "corpus.txt") {
        std::ofstream out(path_, std::ios::binary);
        std::mt19937 random(7);
        std::uniform_int_distribution<int> wordLength(1, 12);
        std::uniform_int_distribution<int> wordsPerLine(1, 16);
        std::uniform_int_distribution<int> letter('a', 'z');
        std::string line;
        for (std::size_t written = 0; written < bytes;) {
            line.clear();
            for (int w = wordsPerLine(random); w > 0; --w) {
                for (int c = wordLength(random); c > 0; --c) {
                    line += static_cast<char>(letter(random));
                }
                line += ' ';
            }
            line.back() = '\n';
            line.resize(std::min(line.size(), bytes - written));
            out << line;
            written += line.size();
        }
    }

    const std::filesystem::path& path() const { return path_; }

private:
    test::ScratchFolder folder_;
    std::filesystem::path path_;
};

} // namespace nerim::bench
