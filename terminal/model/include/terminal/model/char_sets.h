#pragma once

// The character sets that can be designated into G0...G3 (ESC ( and its siblings).
// Built once on first use and immutable afterwards; safe to read from any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace brisel {

// A translation map from a 7-bit character code to one character.
class CharSetMap {
public:
    constexpr CharSetMap() = default;

    std::optional<char32_t> translate(std::uint8_t code) const {
        if (code >= entries_.size() || entries_[code] == 0) {
            return std::nullopt;
        }
        return entries_[code];
    }
    // The UTF-8 text of the entry for `code`, when there is one.
    std::optional<std::string> text(std::uint8_t code) const;
    std::size_t size() const;
    bool empty() const { return size() == 0; }

    void set(std::uint8_t code, char32_t to) { entries_.at(code) = to; }

private:
    std::array<char32_t, 128> entries_{};
};

struct CharSets {
    // Designator byte (the final byte of the designation) to its map. The maps live for the
    // whole process, so a slot may hold a plain pointer to one.
    static const std::map<std::uint8_t, const CharSetMap*>& tables();
    // The map of a designator, or null when the byte designates nothing.
    static const CharSetMap* find(std::uint8_t designator);
};

} // namespace brisel
