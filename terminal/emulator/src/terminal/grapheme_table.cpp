/*
 * Gives clusters and single scalars integer codes and turns the codes back into text. Both kinds
 * append to one vector, so lookup only has to subtract firstCode, while two maps stop the same
 * text from being added twice. Once the vector holds maximumEntries, new text gets 0 but known
 * text still finds its code.
 */
#include <terminal/emulator/grapheme_table.h>

namespace brisel {

std::int32_t GraphemeTable::intern(const std::u32string& cluster) {
    if (cluster.size() == 1) {
        return internScalar(cluster[0]);
    }
    if (auto found = charToIndex.find(cluster); found != charToIndex.end()) {
        return found->second;
    }
    if (indexToChar.size() >= maximumEntries) {
        return 0;
    }
    const std::int32_t code = lastCharIndex();
    indexToChar.push_back(cluster);
    charToIndex.emplace(cluster, code);
    return code;
}

std::int32_t GraphemeTable::internScalarInMap(char32_t scalar) {
    std::int32_t code = 0;
    if (auto found = scalarToIndex.find(scalar); found != scalarToIndex.end()) {
        code = found->second;
    } else if (indexToChar.size() >= maximumEntries) {
        return 0;
    } else {
        code = lastCharIndex();
        indexToChar.emplace_back(1, scalar);
        scalarToIndex.emplace(scalar, code);
    }
    // Masking with the size minus one reaches every slot only if the size is a power of two. A
    // full table returns earlier, so its 0 is not remembered here.
    recentScalars_[scalar & (recentScalars_.size() - 1)] = RecentScalar{scalar, code};
    return code;
}

const std::u32string* GraphemeTable::lookup(std::int32_t code) const {
    if (code < firstCode) {
        return nullptr;
    }
    const auto index = static_cast<std::size_t>(code - firstCode);
    return index < indexToChar.size() ? &indexToChar[index] : nullptr;
}

} // namespace brisel
