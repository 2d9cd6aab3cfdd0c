#pragma once

// The hyperlink texts of one state import and their atom codes. Every pair held was checked
// against the atom table during the import, and since the table gives each live code one text,
// a template's (text, code) pair that matches a held one needs no second check.
//
// Rows with the same links share one map of them, so that a screen whose rows carry a few
// links checks and merges each row map once per import and afterwards compares one pointer.
//
// Thread: the terminal's (main) thread.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace brisel {

class ImportedPayloads {
public:
    using Map = std::map<std::string, std::uint16_t>;

    ImportedPayloads() = default;
    // Moves keep the map's nodes, which the atom index points into; a copy would not.
    ImportedPayloads(ImportedPayloads&&) = default;
    ImportedPayloads& operator=(ImportedPayloads&&) = default;
    ImportedPayloads(const ImportedPayloads&) = delete;
    ImportedPayloads& operator=(const ImportedPayloads&) = delete;

    bool empty() const { return byText_.empty(); }
    std::size_t size() const { return byText_.size(); }
    Map::const_iterator begin() const { return byText_.begin(); }
    Map::const_iterator end() const { return byText_.end(); }

    std::optional<std::uint16_t> atomOf(const std::string& text) const;
    /// Whether exactly this pair is held (one hash probe and one text comparison).
    bool holds(const std::string& text, std::uint16_t atom) const;
    /// Adds the pair unless the text is already held, which then keeps its atom.
    void add(const std::string& text, std::uint16_t atom);

    /// The one map object for these row links in this import.
    std::shared_ptr<const Map> shareRowMap(Map links);
    /// Whether the row map was merged in this import, by identity.
    bool merged(const Map* rowMap) const { return merged_.contains(rowMap); }
    /// Adds every pair of a checked row map and remembers it for `merged` and `shareRowMap`.
    void merge(const std::shared_ptr<const Map>& rowMap);

private:
    Map byText_;
    std::unordered_map<std::uint16_t, const std::string*> textOfAtom_;
    /// Row maps of this import by contents, for sharing.
    std::map<Map, std::shared_ptr<const Map>> rowMaps_;
    /// Merged row maps by identity, held so that no key outlives its map.
    std::unordered_map<const Map*, std::shared_ptr<const Map>> merged_;
};

} // namespace brisel
