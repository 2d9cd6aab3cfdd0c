#pragma once

// The hyperlink texts of one state import and their atom codes. Every pair held was checked
// against the atom table during the import, and since the table gives each live code one text,
// a template's (text, code) pair that matches a held one needs no second check: a screen whose
// rows share a few links checks each link once per import.
//
// Thread: the terminal's (main) thread.

#include <cstddef>
#include <cstdint>
#include <map>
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

private:
    Map byText_;
    std::unordered_map<std::uint16_t, const std::string*> textOfAtom_;
};

} // namespace brisel
