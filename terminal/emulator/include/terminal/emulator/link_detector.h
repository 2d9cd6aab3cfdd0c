#pragma once

// The regular expression that finds URLs and file paths in terminal text, compiled once per
// detector (ICU syntax, UTF-16 offsets), and the URL character set.
//
// Thread: the owning terminal's thread; a detector keeps one matcher and is not shared.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace brisel {

class LinkDetector {
public:
    /// A match as UTF-16 offsets into the text searched, start ..< end.
    struct Match {
        std::int32_t start = 0;
        std::int32_t end = 0;
        friend bool operator==(const Match&, const Match&) = default;
    };

    /// The pattern's source text.
    static const char16_t* linkPattern();

    /// Match steps (in units of ten thousand) one search may take before it gives up: some
    /// ten times what an ordinary text of the longest length searched needs. The texts are
    /// bounded; this caps what a hostile one can make the backtracking engine do (the
    /// pattern's lookaheads rescan a run of path characters from each of its positions).
    static constexpr std::int32_t searchTimeLimit = 50;
    /// Bytes of backtracking stack one search may use.
    static constexpr std::int32_t searchStackLimit = 1 << 20;

    LinkDetector();
    ~LinkDetector();
    LinkDetector(const LinkDetector&) = delete;
    LinkDetector& operator=(const LinkDetector&) = delete;

    /// Whether the pattern compiled; compiles it on first use. Without it nothing is found.
    bool isAvailable();

    /// Every match of the pattern in the text, in order of position. A search that runs out
    /// of time or stack ends with the matches found before.
    std::vector<Match> matches(std::u16string_view text);

    /// Whether the scalar is one of the characters URLs are made of.
    static bool isLinkCharacter(char32_t scalar);

    /// UTF-16 units searched so far (diagnostics: what lookups cost).
    std::int64_t unitsSearched() const { return searched; }

private:
    struct Engine;
    std::unique_ptr<Engine> engine;
    bool compiled = false;
    std::int64_t searched = 0;
};

} // namespace brisel
