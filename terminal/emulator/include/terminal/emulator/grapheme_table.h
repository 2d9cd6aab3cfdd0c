#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace brisel {

/// The codes a terminal gives to grapheme clusters that do not fit one cell code: codes from
/// 0x400001 on, one per distinct cluster. Bounded: once `maximumEntries` clusters are held, new
/// ones get no code and the caller falls back (see Terminal::codeForCharacter).
/// Thread: the terminal's.
class GraphemeTable {
public:
    static constexpr std::int32_t firstCode = 0x400001;
    static constexpr std::size_t maximumEntries = 1u << 17;

    /// The code of the cluster, interning it when new; 0 when the table is full.
    std::int32_t intern(const std::u32string& cluster);
    /// The code of a single scalar above U+FFFF (same codes as intern gives it).
    std::int32_t internScalar(char32_t scalar) {
        const RecentScalar& recent = recentScalars_[scalar & (recentScalars_.size() - 1)];
        return recent.scalar == scalar ? recent.code : internScalarInMap(scalar);
    }
    /// The cluster of a code, or null when the code names none.
    const std::u32string* lookup(std::int32_t code) const;
    std::size_t size() const { return indexToChar.size(); }
    std::int32_t lastCharIndex() const { return firstCode + static_cast<std::int32_t>(size()); }

private:
    std::int32_t internScalarInMap(char32_t scalar);

    std::unordered_map<std::u32string, std::int32_t> charToIndex;
    std::unordered_map<char32_t, std::int32_t> scalarToIndex;
    std::vector<std::u32string> indexToChar;
    /// Scalars given a code lately, read before the map (whose lookup divides); codes are
    /// never taken back, so an entry stays true.
    struct RecentScalar {
        char32_t scalar = ~char32_t{0};
        std::int32_t code = 0;
    };
    std::array<RecentScalar, 64> recentScalars_{};
};

} // namespace brisel
